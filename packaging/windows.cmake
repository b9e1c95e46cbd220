# The Windows build's runtime and its zip: the programs with the Qt libraries and plugins they load
# and the compiler's runtime libraries. The same files are put beside the programs in the build
# tree, so that they run there (under Wine too) as they will from the unpacked zip. Included at the
# end of the top-level CMakeLists.txt, once every target exists.

set(TAVRIN_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TAVRIN_RUNTIME_DIR ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})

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

# The files inside the zip's folder; the packaging test checks them.
set(TAVRIN_ZIP_FILES libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)

if(TARGET tavrin-assistant)
  # Qt's libraries, the platform plugin that opens windows and the style plugin that draws them
  # as the system does; plugins are looked for in folders beside the program.
  find_package(Qt6 REQUIRED COMPONENTS Core)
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
  install(TARGETS tavrin-assistant RUNTIME DESTINATION .)
  list(APPEND TAVRIN_ZIP_FILES tavrin-assistant.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll
       Qt6Network.dll)
endif()

if(TARGET tavrin-cli)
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
  add_test(NAME PackagingZip
           COMMAND ${CMAKE_COMMAND} -DCPACK=${CMAKE_CPACK_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
                   -DWORK=${PROJECT_BINARY_DIR}/packaging-test/zip
                   -DFOLDER=${TAVRIN_ZIP_NAME} "-DEXPECTED=${TAVRIN_ZIP_FILES}"
                   -DOBJDUMP=${TAVRIN_OBJDUMP} -P ${TAVRIN_PACKAGING_DIR}/check_windows_zip.cmake)
  # cpack runs on this machine, not under Wine.
  set_tests_properties(PackagingZip PROPERTIES TIMEOUT 300 LABELS windows)
endif()
