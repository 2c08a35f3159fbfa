# Runs quarn-host on one scenario and compares what it printed with the
# golden files, in both builds: standard output with tests/golden/NAME.out,
# and standard error with NAME.err when that file exists. Hit times are
# masked (the module stamps each hit with the time it took it) and CR LF
# read as LF, so that one golden file serves both builds.
#
#   cmake -DHOST=exe [-DEMULATOR=runner] [-DWINE_VERSION=winxp]
#         -DWORKDIR=dir -DARGS=a|b -DENV=K=V|K=V -DEXIT=n -DNAME=name
#         [-DINPUT=file] [-DOUT=suffix] -DGOLDEN_DIR=dir -DLOG=file -P RunScenario.cmake
#
# KQ_UPDATE_GOLDEN=1 in the environment writes the outputs as the golden
# files instead (read them before committing them).
cmake_minimum_required(VERSION 3.25)
set(masked_time "2000-01-01 00:00:00")
string(REPLACE "|" ";" ARGS "${ARGS}")
string(REPLACE "|" ";" ENV "${ENV}")

if(WINE_VERSION)
  # Wine plays the Windows release that its per-executable setting names.
  get_filename_component(exe_name "${HOST}" NAME)
  execute_process(
    COMMAND ${EMULATOR} reg add
            "HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\${exe_name}"
            /v Version /d ${WINE_VERSION} /f
    OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE reg_rc)
  if(NOT reg_rc EQUAL 0)
    message(FATAL_ERROR "wine reg add failed: ${reg_rc}")
  endif()
endif()

file(REMOVE "${LOG}")
set(input "")
if(INPUT)
  set(input INPUT_FILE ${WORKDIR}/${INPUT})
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${ENV} ${EMULATOR} ${HOST} --log ${LOG} ${ARGS}
  WORKING_DIRECTORY ${WORKDIR}
  ${input}
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  RESULT_VARIABLE rc)

foreach(stream out err)
  string(REPLACE "\r\n" "\n" ${stream} "${${stream}}")
  string(REGEX REPLACE "\"hittime\":\"[^\"]*\"" "\"hittime\":\"${masked_time}\""
         ${stream} "${${stream}}")
endforeach()

set(failures "")
if(NOT rc STREQUAL "${EXIT}")
  string(APPEND failures "exit status ${rc}, expected ${EXIT}\n")
endif()

if(NOT OUT)
  set(OUT out)
endif()
foreach(stream out err)
  set(suffix ${stream})
  if(stream STREQUAL "out")
    set(suffix ${OUT})
  endif()
  set(golden "${GOLDEN_DIR}/${NAME}.${suffix}")
  if(stream STREQUAL "err" AND NOT EXISTS "${golden}")
    continue()
  endif()
  if("$ENV{KQ_UPDATE_GOLDEN}" STREQUAL "1")
    file(WRITE "${golden}" "${${stream}}")
    continue()
  endif()
  if(NOT EXISTS "${golden}")
    string(APPEND failures "no golden file ${golden}\n")
    continue()
  endif()
  file(READ "${golden}" expected)
  if(NOT "${${stream}}" STREQUAL "${expected}")
    string(APPEND failures
           "standard ${stream} differs from ${golden}\n--- expected\n${expected}"
           "--- actual\n${${stream}}--- end\n")
  endif()
endforeach()

if(failures)
  if(EXISTS "${LOG}")
    file(READ "${LOG}" log)
    string(APPEND failures "--- module log\n${log}")
  endif()
  message(FATAL_ERROR "${NAME}:\n${failures}")
endif()
