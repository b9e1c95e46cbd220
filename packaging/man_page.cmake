# Makes the installed form of a man page: the version and date of the release on its title line,
# compressed as Debian wants it (gzip -9, no name or time stamp inside, so the same page gives
# the same bytes).
# cmake -DSOURCE=<page.1> -DOUTPUT=<page.1.gz> -DVERSION=<version> -DDATE=<YYYY-MM-DD> -P ...
cmake_minimum_required(VERSION 3.25)
foreach(var SOURCE OUTPUT VERSION DATE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

file(READ ${SOURCE} page)
# .TH NAME SECTION "date" "source" "manual"
string(REGEX MATCH "(^|\n)\\.TH ([^ \n]+) ([^ \n]+) \"[^\"\n]*\" \"[^\"\n]*\"" title "${page}")
if(title STREQUAL "")
  message(FATAL_ERROR "${SOURCE} has no title line .TH NAME SECTION \"date\" \"source\"")
endif()
string(REGEX REPLACE "^\n" "" title "${title}")
string(REGEX REPLACE "^\\.TH ([^ ]+) ([^ ]+) .*"
                     ".TH \\1 \\2 \"${DATE}\" \"Tavrin Assistant ${VERSION}\"" stamped "${title}")
string(REPLACE "${title}" "${stamped}" page "${page}")

include(${CMAKE_CURRENT_LIST_DIR}/write_gzipped.cmake)
write_gzipped(${OUTPUT} "${page}")
