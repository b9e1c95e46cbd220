# write_gzipped(<file.gz> <text>): writes the text compressed as Debian wants it (gzip -9, no name
# or time stamp inside, so the same text gives the same bytes). For the -P scripts that make the
# package's changelog and man pages.
function(write_gzipped output text)
  get_filename_component(folder ${output} DIRECTORY)
  string(REGEX REPLACE "\\.gz$" "" plain ${output})
  file(MAKE_DIRECTORY ${folder})
  file(WRITE ${plain} "${text}")
  execute_process(COMMAND gzip -9nf ${plain} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${plain} failed")
  endif()
endfunction()
