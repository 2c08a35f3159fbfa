# Checks a library whose debug information was moved into <library>.debug
# beside it: the library carries no debug sections and no symbols but a debug
# link, the file beside it carries them, and addr2line, given the library
# alone, finds the source line of an exported function through that link (as
# the agent's crash analysis does). Run with cmake -P:
#
#   -DBINARY=<library>  -DSYMBOL=<its symbol in the debug file>
#   -DSOURCE=<the end of the source file's path, e.g. src/manager/QuarnMgr.cpp>
#   -DOBJDUMP= -DNM= -DADDR2LINE=   the binutils of the library's target
cmake_minimum_required(VERSION 3.25)

set(debug_file ${BINARY}.debug)
get_filename_component(debug_name ${debug_file} NAME)
set(failures "")

function(sections out file)
  execute_process(COMMAND ${OBJDUMP} -h ${file} OUTPUT_VARIABLE dump
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -h ${file} failed")
  endif()
  string(REGEX MATCHALL "[ \t]\\.[a-z_]+[ \t]" names "${dump}")
  string(REPLACE " " "" names "${names}")
  string(REPLACE "\t" "" names "${names}")
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

sections(shipped ${BINARY})
if(".debug_info" IN_LIST shipped)
  list(APPEND failures "${BINARY} still carries .debug_info")
endif()
if(NOT ".gnu_debuglink" IN_LIST shipped)
  list(APPEND failures "${BINARY} has no .gnu_debuglink")
endif()
file(STRINGS ${BINARY} links REGEX "^${debug_name}$")
if(NOT links)
  list(APPEND failures "${BINARY} does not name ${debug_name}")
endif()
execute_process(COMMAND ${NM} ${BINARY} OUTPUT_VARIABLE symbols
                ERROR_VARIABLE ignored)
if(symbols MATCHES "${SYMBOL}")
  list(APPEND failures "${BINARY} still carries its symbol table")
endif()

if(NOT EXISTS ${debug_file})
  list(APPEND failures "no ${debug_file}")
else()
  sections(debug ${debug_file})
  if(NOT ".debug_info" IN_LIST debug OR NOT ".debug_line" IN_LIST debug)
    list(APPEND failures "${debug_file} lacks .debug_info or .debug_line")
  endif()
  execute_process(COMMAND ${NM} ${debug_file} OUTPUT_VARIABLE symbols)
  if(NOT symbols MATCHES "([0-9a-fA-F]+) T ${SYMBOL}\n")
    list(APPEND failures "${debug_file} has no ${SYMBOL}")
  else()
    set(address ${CMAKE_MATCH_1})
    execute_process(COMMAND ${ADDR2LINE} -e ${BINARY} 0x${address}
                    OUTPUT_VARIABLE line OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT line MATCHES "${SOURCE}:[0-9]+")
      list(APPEND failures
           "addr2line finds no line of ${SOURCE} through the link: ${line}")
    endif()
  endif()
endif()

if(failures)
  string(REPLACE ";" "\n  " text "${failures}")
  message(FATAL_ERROR "${BINARY}:\n  ${text}")
endif()
message(STATUS "${BINARY}: debug information in ${debug_name}, found at ${line}")
