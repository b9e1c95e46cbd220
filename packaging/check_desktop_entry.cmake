# Checks the desktop entry: desktop-file-validate where installed, and the keys the menu needs.
# cmake -DENTRY=<file> -P ...
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ENTRY)
  message(FATAL_ERROR "ENTRY is not set")
endif()
find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
  execute_process(COMMAND ${VALIDATE} ${ENTRY} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "desktop-file-validate:\n${out}")
  endif()
endif()
file(STRINGS ${ENTRY} lines)
foreach(wanted "Type=Application" "Name=Tavrin Assistant" "Exec=tavrin-assistant"
               "Icon=tavrin-assistant")
  if(NOT wanted IN_LIST lines)
    message(FATAL_ERROR "${ENTRY} lacks ${wanted}")
  endif()
endforeach()
if(NOT lines MATCHES "Categories=[^;]+;")
  message(FATAL_ERROR "${ENTRY} lacks Categories")
endif()
