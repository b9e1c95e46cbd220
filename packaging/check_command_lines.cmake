# Checks each program's command line against its man page, both ways: every option its --help
# lists is in the man page, and every option the man page's OPTIONS section describes is one that
# --help lists; and that --version prints "<program> <version>".
# cmake -DPROGRAMS=<program=man page;...> -DVERSION=<version> -P ...
cmake_minimum_required(VERSION 3.25)
foreach(var PROGRAMS VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

# Text as CMake lists can hold it: brackets and semicolons (which would join or split list
# elements) become blanks; no option word contains them.
function(listable text out)
  string(REPLACE "[" " " text "${text}")
  string(REPLACE "]" " " text "${text}")
  string(REPLACE ";" " " text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Option words in running text: "-x" or "--word", not the inside of a hyphenated word.
function(option_words text out)
  listable("${text}" text)
  string(REGEX MATCHALL "(^|[^A-Za-z0-9-])--?[A-Za-z?][A-Za-z0-9-]*" found "${text}")
  set(words "")
  foreach(word IN LISTS found)
    string(REGEX REPLACE "^[^-]" "" word "${word}")
    list(APPEND words "${word}")
  endforeach()
  list(REMOVE_DUPLICATES words)
  set(${out} "${words}" PARENT_SCOPE)
endfunction()

# A man page as plain text: no font changes, "\-" as "-".
function(plain_roff text out)
  string(REGEX REPLACE "\\\\f[BIRP]" "" text "${text}")
  string(REPLACE "\\-" "-" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(problems "")
foreach(entry IN LISTS PROGRAMS)
  string(REGEX REPLACE "=.*" "" program "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" page "${entry}")
  get_filename_component(name ${program} NAME_WE)
  # The program's windows need no display to print their options.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${program} --help
                  RESULT_VARIABLE rc OUTPUT_VARIABLE help ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR help STREQUAL "")
    list(APPEND problems "${name} --help failed (${rc}): ${err}")
    continue()
  endif()

  # Long options anywhere in the text; short ones where a line lists options ("  -h, --help").
  listable("${help}" help)
  string(REGEX MATCHALL "--[A-Za-z][A-Za-z0-9-]*" listed "${help}")
  string(REGEX MATCHALL "\n +-[^\n]*" optionLines "\n${help}")
  foreach(line IN LISTS optionLines)
    string(STRIP "${line}" line)
    string(REGEX REPLACE "  .*" "" line "${line}")
    string(REPLACE ", " ";" names "${line}")
    foreach(name IN LISTS names)
      if(name MATCHES "^-[A-Za-z?]$")
        list(APPEND listed "${name}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES listed)
  if(NOT "--help" IN_LIST listed OR NOT "--version" IN_LIST listed)
    list(APPEND problems "${name} --help lists neither --help nor --version: ${help}")
  endif()

  file(READ ${page} roff)
  plain_roff("${roff}" manText)
  option_words("${manText}" described)
  foreach(option IN LISTS listed)
    if(NOT option IN_LIST described)
      list(APPEND problems "${name}: ${option} is in --help but not in ${page}")
    endif()
  endforeach()

  # The tags of the OPTIONS section, each naming the option(s) it describes.
  string(FIND "${roff}" "\n.SH OPTIONS\n" start)
  if(start LESS 0)
    list(APPEND problems "${page} has no OPTIONS section")
    continue()
  endif()
  math(EXPR start "${start} + 1")
  string(SUBSTRING "${roff}" ${start} -1 section)
  string(FIND "${section}" "\n.SH " end)
  string(SUBSTRING "${section}" 0 ${end} section)
  string(REGEX MATCHALL "\\.TP\n[^\n]*" tags "${section}")
  foreach(tag IN LISTS tags)
    plain_roff("${tag}" tag)
    string(REGEX REPLACE "^\\.TP\n\\.[A-Z]+ " "" tag "${tag}")
    option_words("${tag}" tagged)
    foreach(option IN LISTS tagged)
      if(NOT option IN_LIST listed)
        list(APPEND problems "${name}: ${page} describes ${option}, which --help does not list")
      endif()
    endforeach()
  endforeach()

  execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${program} --version
                  RESULT_VARIABLE rc OUTPUT_VARIABLE shown ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT shown STREQUAL "${name} ${VERSION}\n")
    list(APPEND problems
         "${name} --version gave (${rc}) \"${shown}\"${err}, not \"${name} ${VERSION}\"")
  endif()
  string(REPLACE ";" " " shownOptions "${listed}")
  message(STATUS "${name}: ${shownOptions}")
endforeach()

if(problems)
  string(REPLACE ";" "\n  " shown "${problems}")
  message(FATAL_ERROR "the command lines and their man pages disagree:\n  ${shown}")
endif()
