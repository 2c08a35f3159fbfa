# Test registration for both targets.
#
# Every GoogleTest case becomes a ctest test of its own, so each case runs in
# a fresh process: the module keeps process-wide state (singletons, the
# first-start flag, remembered status). Win32 executables run under Wine
# through a runner script with a Wine prefix of the build's own.
include(GoogleTest)
enable_testing()

if(WIN32)
  find_program(KQ_WINE wine REQUIRED)
  find_program(KQ_WINESERVER wineserver REQUIRED)
  file(TO_NATIVE_PATH "${KQ_BIN_DIR}" KQ_BIN_DIR_NATIVE)
  # kq_configure_wine(<dir> <prefix>): wine-boot.sh and wine-run.sh in <dir>,
  # for the Wine prefix <prefix>.
  function(kq_configure_wine dir prefix)
    set(KQ_WINEPREFIX ${prefix})
    foreach(script wine-run.sh wine-boot.sh)
      configure_file(${CMAKE_SOURCE_DIR}/cmake/${script}.in ${dir}/${script} @ONLY
                     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                                      GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endforeach()
  endfunction()
  kq_configure_wine(${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/wineprefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
endif()

# kq_add_gtest(<name> SOURCES <src>... [LIBS <lib>...])
#
# The executable lands in bin/, its application directory. A test that needs
# another engine library (or none) names another directory through
# KVR_APP_DIR instead of living there.
function(kq_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # kqtest_main (tests/support/TestMain.cpp): GoogleMock's main, and a
  # warning when a run by hand puts several cases in one process.
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kqtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES TIMEOUT 120)
endfunction()

# kq_add_symbol_test(<name> TARGET <target> MODE exports|imports [FROM <lib>]
#                    [ALLOW <file>] [REQUIRE <file>] [FORBID <file>])
#
# Checks what a built binary exports (or takes from another library) against
# regex files; see cmake/CheckSymbols.cmake.
find_program(KQ_CXXFILT c++filt REQUIRED)
function(kq_add_symbol_test name)
  cmake_parse_arguments(ARG "" "TARGET;MODE;FROM;ALLOW;REQUIRE;FORBID" "" ${ARGN})
  if(WIN32)
    set(format pe)
  else()
    set(format elf)
  endif()
  set(args -DBINARY=$<TARGET_FILE:${ARG_TARGET}> -DFORMAT=${format}
           -DOBJDUMP=${CMAKE_OBJDUMP} -DNM=${CMAKE_NM} -DCXXFILT=${KQ_CXXFILT}
           -DMODE=${ARG_MODE})
  foreach(opt FROM ALLOW REQUIRE FORBID)
    if(ARG_${opt})
      list(APPEND args -D${opt}=${ARG_${opt}})
    endif()
  endforeach()
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} ${args} -P ${CMAKE_SOURCE_DIR}/cmake/CheckSymbols.cmake
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
