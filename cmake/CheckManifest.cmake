# Checks that a Windows image carries a manifest asking for the
# administrator execution level; run with cmake -P -DBINARY=<file>.
file(STRINGS "${BINARY}" hits REGEX "requestedExecutionLevel level=\"requireAdministrator\"")
if(NOT hits)
  message(FATAL_ERROR "${BINARY}: no manifest asking for requireAdministrator")
endif()
message(STATUS "${BINARY}: asks for the administrator execution level")
