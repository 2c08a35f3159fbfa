# Installs the build into a fresh prefix, runs the installed
# kivorQuarn-agentcheck, builds the host in HOST_SOURCE from that prefix
# alone, as the agent's build would, and runs it.
#
#   BUILD_DIR WORK_DIR HOST_SOURCE GENERATOR BUILD_TYPE CXX_FLAGS
#   native: CXX_COMPILER     Windows: TOOLCHAIN, RUNNER (the build's Wine runner)
#   with the debug information apart: DEBUG_LINK_CHECK (the check's script),
#   MODULE_FILE, OBJDUMP, NM, ADDR2LINE
function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
  set(STEP_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run_step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
if(DEBUG_LINK_CHECK)
  if(TOOLCHAIN)
    set(module ${prefix}/bin/${MODULE_FILE})
  else()
    set(module ${prefix}/lib/${MODULE_FILE})
  endif()
  run_step("the installed module's debug information" ${CMAKE_COMMAND}
    -DBINARY=${module} "-DSYMBOL=_*_ZN9CQuarnMgr11GetInstanceEv"
    -DSOURCE=src/manager/QuarnMgr.cpp
    -DOBJDUMP=${OBJDUMP} -DNM=${NM} -DADDR2LINE=${ADDR2LINE}
    -P ${DEBUG_LINK_CHECK})
endif()

# The agent's check, installed with the package, runs from it against the
# stand-ins it carries, and every row passes.
if(TOOLCHAIN)
  set(agentcheck ${prefix}/bin/kivorQuarn-agentcheck.exe)
else()
  set(agentcheck ${prefix}/bin/kivorQuarn-agentcheck)
endif()
run_step("the installed kivorQuarn-agentcheck" ${CMAKE_COMMAND} -E env
  KQ_WINE_OWN_DLLS_ONLY=1 KVR_LOG_FILE=${WORK_DIR}/agentcheck.log
  ${RUNNER} ${agentcheck})

set(configure -S ${HOST_SOURCE} -B ${WORK_DIR}/host -G ${GENERATOR}
              -DCMAKE_BUILD_TYPE=${BUILD_TYPE} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
if(TOOLCHAIN)
  # A cross build finds packages only below its root path: it names the
  # package's directory instead.
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
                        -DkivorQuarn_DIR=${prefix}/lib/cmake/kivorQuarn)
  set(host ${WORK_DIR}/host/package_host.exe)
else()
  list(APPEND configure -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
                        -DCMAKE_PREFIX_PATH=${prefix})
  set(host ${WORK_DIR}/host/package_host)
endif()
run_step("configure of the host" ${CMAKE_COMMAND} ${configure})
run_step("build of the host" ${CMAKE_COMMAND} --build ${WORK_DIR}/host)

# Under Wine without the build's bin directory on the DLL path: the host
# finds only what the package gave it.
run_step("the host" ${CMAKE_COMMAND} -E env KQ_WINE_OWN_DLLS_ONLY=1 ${RUNNER} ${host})
if(NOT STEP_OUTPUT MATCHES "package host: all checks passed")
  message(FATAL_ERROR "the host did not pass:\n${STEP_OUTPUT}")
endif()
