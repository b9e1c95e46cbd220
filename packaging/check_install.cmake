# Installs a build into an empty staging folder and checks that every expected file is there,
# programs executable, and that the desktop entry names an installed program and icon.
# cmake -DBUILD_DIR=<build> -DSTAGING=<folder> -DEXPECTED=<files relative to the prefix> -P ...
foreach(var BUILD_DIR STAGING EXPECTED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${STAGING})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGING}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}${err}")
endif()

file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${STAGING} ${STAGING}/*)
list(SORT installed)
string(REPLACE ";" "\n  " shown "${installed}")
message(STATUS "installed into ${STAGING}:\n  ${shown}")

set(missing "")
foreach(file ${EXPECTED})
  if(NOT file IN_LIST installed)
    list(APPEND missing ${file})
  elseif(file MATCHES "^bin/")
    execute_process(COMMAND test -x ${STAGING}/${file} RESULT_VARIABLE notExecutable)
    if(notExecutable)
      list(APPEND missing "${file} (not executable)")
    endif()
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "missing from the installation: ${missing}")
endif()

file(GLOB entries ${STAGING}/share/applications/*.desktop)
foreach(entry ${entries})
  file(STRINGS ${entry} exec REGEX "^Exec=")
  file(STRINGS ${entry} icon REGEX "^Icon=")
  string(REGEX REPLACE "^Exec=([^ ]+).*" "\\1" program "${exec}")
  string(REGEX REPLACE "^Icon=" "" icon "${icon}")
  if(NOT "bin/${program}" IN_LIST installed)
    message(FATAL_ERROR "${entry} starts ${program}, which is not installed")
  endif()
  file(GLOB icons ${STAGING}/share/icons/hicolor/*/apps/${icon}.png
       ${STAGING}/share/icons/hicolor/*/apps/${icon}.svg)
  if(NOT icons)
    message(FATAL_ERROR "${entry} shows icon ${icon}, which is not installed")
  endif()
endforeach()
