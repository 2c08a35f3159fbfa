# kq_demangle(<out> <tag> <name>...): sets <out> to the names demangled by
# ${CXXFILT}, one entry per name, in order (empty for no names). Checks run
# in parallel from one directory: <tag> keeps their scratch files apart.
# A failing demangler fails the check.
function(kq_demangle out tag)
  set(names ${ARGN})
  if(NOT names)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  string(REPLACE ";" "\n" text "${names}")
  string(MD5 hash "${tag}")
  set(scratch ${CMAKE_CURRENT_BINARY_DIR}/demangle-${hash}.txt)
  file(WRITE ${scratch} "${text}\n")
  execute_process(COMMAND ${CXXFILT} INPUT_FILE ${scratch}
                  OUTPUT_VARIABLE demangled RESULT_VARIABLE rc)
  file(REMOVE ${scratch})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${CXXFILT} failed")
  endif()
  string(STRIP "${demangled}" demangled)
  string(REPLACE "\n" ";" demangled "${demangled}")
  set(${out} "${demangled}" PARENT_SCOPE)
endfunction()
