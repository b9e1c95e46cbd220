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

# The notices of the libraries the zip ships, from the records of the Debian packages they were
# built from (this machine's toolchain), so that they name the versions really shipped: a
# written introduction, then the licence texts and each package's copyright file as they are.
function(tavrin_third_party_notices output)
  # "source-version binary-version" of the package that ships a runtime library.
  foreach(package gcc-mingw-w64-x86-64-posix-runtime mingw-w64-x86-64-dev)
    execute_process(COMMAND dpkg-query -W -f=\${source:Version}\ \${Version} ${package}
                    OUTPUT_VARIABLE versions RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${package} is not installed: its notices are needed for the zip")
    endif()
    string(REPLACE " " ";" versions "${versions}")
    list(GET versions 0 source)
    list(GET versions 1 binary)
    string(REGEX REPLACE "^[0-9]+:" "" source ${source})
    string(REGEX REPLACE "^[0-9]+:" "" binary ${binary})
    string(REGEX REPLACE "[-+~].*" "" upstream ${binary})
    if(package MATCHES "^gcc")
      set(TAVRIN_GCC_SOURCE ${source})
      set(TAVRIN_GCC_VERSION ${upstream})
    else()
      set(TAVRIN_MINGW_SOURCE ${source})
      set(TAVRIN_MINGW_VERSION ${upstream})
    endif()
  endforeach()
  set(TAVRIN_QT_VERSION ${Qt6Core_VERSION})
  # The prebuilt Qt's source package (see the toolchain's build script).
  set(TAVRIN_QT_SOURCE ${Qt6Core_VERSION}+dfsg-10)
  file(READ ${TAVRIN_PACKAGING_DIR}/windows/third-party-notices.txt.in intro)
  string(CONFIGURE "${intro}" notices @ONLY)
  set(doc /usr/share/doc)
  set(mingw mingw-w64-x86-64-dev)
  set(texts
      "A. GNU Lesser General Public License, version 3=/usr/share/common-licenses/LGPL-3"
      "B. GNU General Public License, version 3=/usr/share/common-licenses/GPL-3"
      "C. Qt: the copyright record of Debian's qt6-base=${doc}/libqt6core6/copyright"
      "D. GCC: the copyright record of Debian's gcc-mingw-w64=${doc}/gcc-mingw-w64-base/copyright"
      "E. mingw-w64: the copyright record of Debian's mingw-w64=${doc}/${mingw}/copyright")
  foreach(entry IN LISTS texts)
    string(REGEX REPLACE "=.*" "" title "${entry}")
    string(REGEX REPLACE "^[^=]*=" "" file "${entry}")
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "${file} is missing: the zip's notices need it")
    endif()
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    file(READ ${file} text)
    string(REGEX REPLACE "." "=" rule "${title}")
    string(APPEND notices "\n${title}\n${rule}\n\n${text}")
  endforeach()
  file(WRITE ${output} "${notices}")
endfunction()

# The files inside the zip's folder; the packaging test checks them.
set(TAVRIN_ZIP_FILES libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll LICENSE.txt
    THIRD-PARTY-NOTICES.txt)
# The project's licence, and the licences and notices of what the zip ships besides: Qt and the
# compiler's runtime. Named .txt so that Windows opens them.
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
