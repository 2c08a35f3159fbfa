# Runs quarn-host on one script and validates every message it printed, with
# the hit times as the module really stamped them (the golden comparisons
# mask them), in both builds.
#
#   cmake -DHOST=exe -DVALIDATOR=exe [-DEMULATOR=runner] -DWORKDIR=dir
#         -DSCRIPT=file -DOUTDIR=dir -DNAME=name -P ValidateLive.cmake
set(out_name ${NAME}.live.out)
file(REMOVE ${OUTDIR}/${out_name})
execute_process(
  COMMAND ${EMULATOR} ${HOST} --log ${OUTDIR}/${NAME}.live.log ${SCRIPT}
  WORKING_DIRECTORY ${WORKDIR}
  OUTPUT_FILE ${OUTDIR}/${out_name}
  ERROR_VARIABLE err
  RESULT_VARIABLE rc)
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "${NAME}: quarn-host answered ${rc}\n${err}")
endif()
# A relative name: the same under Wine as natively.
execute_process(
  COMMAND ${EMULATOR} ${VALIDATOR} ${out_name}
  WORKING_DIRECTORY ${OUTDIR}
  OUTPUT_VARIABLE report
  ERROR_VARIABLE findings
  RESULT_VARIABLE rc)
message("${report}")
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "${NAME}: invalid messages\n${findings}")
endif()
if(NOT report MATCHES ": [1-9][0-9]* valid message")
  message(FATAL_ERROR "${NAME}: quarn-host printed no message")
endif()
