# Checks the AppStream metainfo as software centres read it: appstreamcli's validation without the
# network, the release is the project's version, the launchable is the desktop entry that is
# installed, and the screenshot it names is in the repository.
# cmake -DVALIDATE=<appstreamcli> -DMETAINFO=<file> -DVERSION=<version> -DDESKTOP=<entry>
#       -DSCREENSHOT=<repository path> -DSOURCE_DIR=<repository> -P ...
cmake_minimum_required(VERSION 3.25)
foreach(var VALIDATE METAINFO VERSION DESKTOP SCREENSHOT SOURCE_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

execute_process(COMMAND ${VALIDATE} validate --no-net ${METAINFO} RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
message(STATUS "appstreamcli validate --no-net:\n${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "appstreamcli does not accept ${METAINFO} (${rc})")
endif()

file(READ ${METAINFO} xml)
set(problems "")
if(NOT xml MATCHES "<release version=\"${VERSION}\" date=\"[0-9]+-[0-9]+-[0-9]+\"")
  list(APPEND problems "no release ${VERSION} with a date (CHANGELOG.md's newest entry)")
endif()
get_filename_component(entry ${DESKTOP} NAME)
if(NOT xml MATCHES "<launchable type=\"desktop-id\">${entry}</launchable>")
  list(APPEND problems "the launchable is not ${entry}")
endif()
if(NOT EXISTS ${SOURCE_DIR}/${SCREENSHOT})
  list(APPEND problems "the screenshot ${SCREENSHOT} is not in the repository")
elseif(NOT xml MATCHES "<image[^>]*>https://[^<]*/${SCREENSHOT}</image>")
  list(APPEND problems "no screenshot image at .../${SCREENSHOT}")
endif()
get_filename_component(name ${METAINFO} NAME)
string(REGEX MATCH "<id>([^<]+)</id>" id "${xml}")
if(NOT name STREQUAL "${CMAKE_MATCH_1}.metainfo.xml")
  list(APPEND problems "the file is not named after the component's id")
endif()
if(problems)
  string(REPLACE ";" "\n  " shown "${problems}")
  message(FATAL_ERROR "${METAINFO}:\n  ${shown}")
endif()
