# Checks that a Windows image carries a version resource with the project's
# version; run with cmake -P -DBINARY=<file> -DVERSION=<x.y.z>.
file(STRINGS "${BINARY}" names ENCODING UTF-16LE REGEX "^(VS_VERSION_INFO|FileVersion|ProductVersion|OriginalFilename)$")
foreach(name VS_VERSION_INFO FileVersion ProductVersion OriginalFilename)
  list(FIND names "${name}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${BINARY}: no version resource entry ${name}")
  endif()
endforeach()
file(STRINGS "${BINARY}" versions ENCODING UTF-16LE REGEX "^${VERSION}")
if(NOT versions)
  message(FATAL_ERROR "${BINARY}: version resource does not name ${VERSION}")
endif()
message(STATUS "${BINARY}: version resource ${versions}")
