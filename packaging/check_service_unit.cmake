# The systemd unit as systemd reads it: `systemd-analyze verify` on an instance, with ExecStart
# pointed at the built tavrin-cli (verify checks that the program is there). Any warning fails too:
# systemd ignores a key it does not know with only a warning.
# -DUNIT=<template> -DCLI=<built tavrin-cli> -DWORK=<scratch folder> -DANALYZE=<systemd-analyze>
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(READ ${UNIT} text)
string(REPLACE "/usr/bin/tavrin-cli" "${CLI}" text "${text}")
get_filename_component(name ${UNIT} NAME)
file(WRITE ${WORK}/${name} "${text}")
string(REPLACE "@.service" "@ttyUSB0.service" instance ${name})
execute_process(COMMAND ${ANALYZE} verify --man=no ${WORK}/${instance}
                WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(STRIP "${out}${err}" said)
if(NOT result EQUAL 0 OR NOT said STREQUAL "")
  message(FATAL_ERROR "systemd-analyze verify ${instance} (exit ${result}):\n${said}")
endif()
