# The Windows build's runtime and its zip: the programs with the Qt libraries and plugins they load
# and the compiler's runtime libraries. The same files are put beside the programs in the build
# tree, so that they run there (under Wine too) as they will from the unpacked zip. Included at the
# end of the top-level CMakeLists.txt, once every target exists.

set(TAVRIN_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TAVRIN_RUNTIME_DIR ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
# The Windows build is made with Qt's toolchain: its libraries go into the zip, and its version
# into the notices.
find_package(Qt6 REQUIRED COMPONENTS Core)

# Puts a library beside the programs, without its symbols (the compiler's runtime carries 20 MB of
# them), and into the zip from there.
function(tavrin_ship_library file folder)
  get_filename_component(name ${file} NAME)
  set(staged ${TAVRIN_RUNTIME_DIR}/${folder}/${name})
  if(NOT EXISTS ${staged} OR ${file} IS_NEWER_THAN ${staged})
    file(MAKE_DIRECTORY ${TAVRIN_RUNTIME_DIR}/${folder})
    execute_process(COMMAND ${CMAKE_STRIP} --strip-unneeded -o ${staged} ${file}
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "cannot strip ${file}")
    endif()
  endif()
  install(FILES ${staged} DESTINATION ${folder})
endfunction()

# The compiler's runtime: every program and the Qt libraries link it dynamically.
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(path "${path}" REALPATH)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${dll} not found beside the cross compiler")
  endif()
  tavrin_ship_library(${path} .)
endforeach()

# The notices of the code of others that the zip ships, from the records of the Debian packages it
# was built from (this machine's), so that they name the versions really shipped. Each library has
# its notice in windows/notices/NAME.txt.in and is named below with the package whose record gives
# its version and copyright; after the notices come the licence texts they rest on and each
# package's copyright record as it is, each text once.
set(TAVRIN_NOTICES "")
set(TAVRIN_NOTICE_LICENCES
    "LGPL-3=GNU Lesser General Public License, version 3=/usr/share/common-licenses/LGPL-3"
    "GPL-3=GNU General Public License, version 3=/usr/share/common-licenses/GPL-3")
# tavrin_notice(NAME PACKAGE [LICENCE...]): a library's notice, the Debian binary package it comes
# from and the licence texts (keys of TAVRIN_NOTICE_LICENCES) it names.
function(tavrin_notice name package)
  string(REPLACE ";" " " licences "${ARGN}")
  set(TAVRIN_NOTICES ${TAVRIN_NOTICES} "${name}=${package}=${licences}" PARENT_SCOPE)
endfunction()

tavrin_notice(qt libqt6core6 LGPL-3 GPL-3)
tavrin_notice(gcc gcc-mingw-w64-x86-64-posix-runtime GPL-3)
tavrin_notice(mingw-w64 mingw-w64-x86-64-dev)
# A library that joins the zip joins here too, e.g. the MQTT client's DLL (notice written):
#   tavrin_notice(mosquitto libmosquitto1)
# the zip's check fails while a shipped DLL has no notice.
if(TARGET tavrin-cli)
  tavrin_notice(asio libasio-dev)
endif()

function(tavrin_third_party_notices output)
  # A changed text configures the build again, as configure_file would.
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${TAVRIN_PACKAGING_DIR}/windows/third-party-notices.txt.in)
  file(READ ${TAVRIN_PACKAGING_DIR}/windows/third-party-notices.txt.in notices)
  string(CONFIGURE "${notices}" notices @ONLY)
  string(REGEX REPLACE "\n+$" "" notices "${notices}")
  set(texts "")
  set(number 0)
  set(letters A B C D E F G H I J K L M N O P Q R S T U V W X Y Z)
  set(keys "")
  foreach(entry IN LISTS TAVRIN_NOTICES)
    string(REPLACE "=" ";" entry "${entry}")
    list(POP_FRONT entry name package)
    string(REPLACE " " ";" licences "${entry}")
    # "source-package source-version binary-version" of the package.
    execute_process(
      COMMAND dpkg-query -W -f=\${source:Package}\ \${source:Version}\ \${Version} ${package}
      OUTPUT_VARIABLE record RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${package} is not installed: the zip's notice of ${name} needs it")
    endif()
    string(REPLACE " " ";" record "${record}")
    list(GET record 0 NOTICE_SOURCE_PACKAGE)
    list(GET record 1 NOTICE_SOURCE)
    list(GET record 2 binary)
    string(REGEX REPLACE "^[0-9]+:" "" NOTICE_SOURCE ${NOTICE_SOURCE})
    string(REGEX REPLACE "^[0-9]+:" "" binary ${binary})
    string(REGEX REPLACE "[-+~].*" "" NOTICE_VERSION ${binary})
    # Qt's libraries come from the prebuilt toolchain, built from the same Debian source.
    if(name STREQUAL qt AND NOT NOTICE_VERSION STREQUAL Qt6Core_VERSION)
      message(FATAL_ERROR "the Windows Qt is ${Qt6Core_VERSION}, this machine's ${package} "
                          "${NOTICE_VERSION}: the notice would name the wrong source")
    endif()
    # The licences it names, then its copyright record; a text already listed is not repeated.
    foreach(licence IN LISTS licences)
      set(found "")
      foreach(known IN LISTS TAVRIN_NOTICE_LICENCES)
        string(FIND "${known}" "${licence}=" at)
        if(at EQUAL 0)
          string(LENGTH "${licence}=" at)
          string(SUBSTRING "${known}" ${at} -1 found)
        endif()
      endforeach()
      if(found STREQUAL "")
        message(FATAL_ERROR "the notice of ${name} names an unknown licence ${licence}")
      endif()
      if(NOT licence IN_LIST keys)
        list(APPEND keys ${licence})
        list(APPEND texts "${found}")
      endif()
    endforeach()
    list(LENGTH texts count)
    list(GET letters ${count} letter)
    set(NOTICE_RECORD "section ${letter}")
    # The notice's first line is its title.
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${TAVRIN_PACKAGING_DIR}/windows/notices/${name}.txt.in)
    file(READ ${TAVRIN_PACKAGING_DIR}/windows/notices/${name}.txt.in notice)
    string(CONFIGURE "${notice}" notice @ONLY)
    string(FIND "${notice}" "\n" end)
    string(SUBSTRING "${notice}" 0 ${end} title)
    string(SUBSTRING "${notice}" ${end} -1 notice)
    list(APPEND texts
         "${title}: the copyright record of Debian's ${NOTICE_SOURCE_PACKAGE}=/usr/share/doc/${package}/copyright")
    math(EXPR number "${number} + 1")
    set(title "${number}. ${title}")
    string(REGEX REPLACE "." "-" rule "${title}")
    string(APPEND notices "\n\n${title}\n${rule}${notice}")
  endforeach()

  set(index 0)
  foreach(entry IN LISTS texts)
    string(FIND "${entry}" "=" end REVERSE)
    string(SUBSTRING "${entry}" 0 ${end} title)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${entry}" ${end} -1 file)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "${file} is missing: the zip's notices need it")
    endif()
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    file(READ ${file} text)
    list(GET letters ${index} letter)
    math(EXPR index "${index} + 1")
    set(title "${letter}. ${title}")
    string(REGEX REPLACE "." "=" rule "${title}")
    string(APPEND notices "\n\n${title}\n${rule}\n\n${text}")
  endforeach()
  file(WRITE ${output} "${notices}")
endfunction()

# The files inside the zip's folder; the packaging test checks them.
set(TAVRIN_ZIP_FILES libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll LICENSE.txt
    THIRD-PARTY-NOTICES.txt)
# The project's licence, and the notices of the code of others that the zip ships. Named .txt so
# that Windows opens them.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
tavrin_third_party_notices(${PROJECT_BINARY_DIR}/packaging/THIRD-PARTY-NOTICES.txt)
install(FILES ${PROJECT_BINARY_DIR}/packaging/THIRD-PARTY-NOTICES.txt DESTINATION .)

# A program's icon and version resource (name, description, version), so that Explorer and the
# taskbar show them.
set(TAVRIN_RESOURCE_PROGRAMS "")
function(tavrin_version_resource target description)
  set(TAVRIN_RC_NAME ${target})
  set(TAVRIN_RC_DESCRIPTION ${description})
  set(TAVRIN_RC_ICON ${PROJECT_SOURCE_DIR}/src/ui/resources/icons/tavrin.ico)
  set(patch "${PROJECT_VERSION_PATCH}")
  if(patch STREQUAL "")
    set(patch 0)
  endif()
  set(TAVRIN_RC_VERSION_TUPLE "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${patch},0")
  set(rc ${PROJECT_BINARY_DIR}/packaging/${target}.rc)
  configure_file(${TAVRIN_PACKAGING_DIR}/program.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS
               ${TAVRIN_RC_ICON})
  set(TAVRIN_RESOURCE_PROGRAMS ${TAVRIN_RESOURCE_PROGRAMS} "${target}.exe=${description}"
      PARENT_SCOPE)
endfunction()

if(TARGET tavrin-assistant)
  # Qt's libraries, the platform plugin that opens windows and the style plugin that draws them
  # as the system does; plugins are looked for in folders beside the program.
  get_target_property(qt_core Qt6::Core IMPORTED_LOCATION_RELEASE)
  get_filename_component(qt_bin ${qt_core} DIRECTORY)
  get_filename_component(qt_root ${qt_bin} DIRECTORY)
  foreach(module Core Gui Widgets Network)
    tavrin_ship_library(${qt_bin}/Qt6${module}.dll .)
  endforeach()
  foreach(plugin platforms/qwindows.dll styles/qwindowsvistastyle.dll)
    get_filename_component(folder ${plugin} DIRECTORY)
    tavrin_ship_library(${qt_root}/plugins/${plugin} ${folder})
    list(APPEND TAVRIN_ZIP_FILES ${plugin})
  endforeach()
  tavrin_version_resource(tavrin-assistant "Tavrin Assistant: DC power supply control")
  install(TARGETS tavrin-assistant RUNTIME DESTINATION .)
  list(APPEND TAVRIN_ZIP_FILES tavrin-assistant.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll
       Qt6Network.dll)
endif()

if(TARGET tavrin-cli)
  tavrin_version_resource(tavrin-cli "Tavrin Assistant command-line tool")
  install(TARGETS tavrin-cli RUNTIME DESTINATION .)
  list(APPEND TAVRIN_ZIP_FILES tavrin-cli.exe)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tavrin-assistant)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tavrin Assistant")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Control program for a programmable DC power supply")
set(TAVRIN_ZIP_NAME tavrin-assistant-${PROJECT_VERSION}-windows-x64)
set(CPACK_PACKAGE_FILE_NAME ${TAVRIN_ZIP_NAME})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

if(BUILD_TESTING)
  find_program(TAVRIN_OBJDUMP NAMES x86_64-w64-mingw32-objdump REQUIRED)
  find_program(TAVRIN_WINDRES NAMES x86_64-w64-mingw32-windres REQUIRED)
  add_test(NAME PackagingZip
           COMMAND ${CMAKE_COMMAND} -DCPACK=${CMAKE_CPACK_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
                   -DWORK=${PROJECT_BINARY_DIR}/packaging-test/zip
                   -DFOLDER=${TAVRIN_ZIP_NAME} "-DEXPECTED=${TAVRIN_ZIP_FILES}"
                   -DOBJDUMP=${TAVRIN_OBJDUMP} -DWINDRES=${TAVRIN_WINDRES}
                   "-DRESOURCES=${TAVRIN_RESOURCE_PROGRAMS}" -DVERSION=${PROJECT_VERSION}
                   -P ${TAVRIN_PACKAGING_DIR}/check_windows_zip.cmake)
  # cpack runs on this machine, not under Wine.
  set_tests_properties(PackagingZip PROPERTIES TIMEOUT 300 LABELS "windows;packaging")
endif()
