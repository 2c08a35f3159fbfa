# Fails when a unit of the module includes against the layout's arrows
# (docs/design.md, "Layout"): each folder of src/ includes only its own
# headers, those of the folders after it, and the public headers; a public
# header that belongs to a folder (the manager's, the WAF rule handler's,
# the binding's) counts as that folder's. The public headers include nothing
# of src/. Every finding is printed with its file and line.
# Usage: cmake -DSOURCE_DIR=<top of the sources> -P CheckIncludeArrows.cmake
cmake_minimum_required(VERSION 3.25)

# What each folder may include besides itself. "public:F" admits folder F
# through its public header only: the circle of waf/ and manager/, which
# the design keeps (each calls the other's exported members).
set(allowed_manager engine events settings common host public:waf)
set(allowed_waf settings common public:manager)
set(allowed_engine common host)
set(allowed_events settings common)
set(allowed_settings common)
set(allowed_common host posixwin)
set(allowed_host)
set(folders manager waf engine events settings common host)

# The public headers that belong to a folder; the others (export macros,
# singleton template, annotations, the utility contract) belong to none.
set(owner_QuarnMgr.h manager)
set(owner_WafRule.h waf)
set(owner_QuarnApiWrapper.h engine)

set(findings "")

function(check_file file from)
  file(STRINGS "${file}" lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(target "${CMAKE_MATCH_1}")
    set(to "")
    set(public FALSE)
    if(target MATCHES "^kivorQuarn/([^/]+)$")
      set(public TRUE)
      set(to "${owner_${CMAKE_MATCH_1}}")
    elseif(target MATCHES "^([^/]+)/")
      set(head "${CMAKE_MATCH_1}")
      if(head IN_LIST folders OR head STREQUAL "posixwin")
        set(to "${head}")
      endif()
    endif()
    if(to STREQUAL "" OR to STREQUAL from)
      continue()
    endif()
    if(from STREQUAL "include")
      set(ok FALSE)
    elseif(to IN_LIST allowed_${from})
      set(ok TRUE)
    elseif(public AND "public:${to}" IN_LIST allowed_${from})
      set(ok TRUE)
    else()
      set(ok FALSE)
    endif()
    if(NOT ok)
      file(RELATIVE_PATH shown "${SOURCE_DIR}" "${file}")
      string(APPEND findings
             "${shown}:${number}: ${from}/ includes \"${target}\" (${to}/)\n")
      set(findings "${findings}" PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

foreach(from IN LISTS folders)
  file(GLOB_RECURSE units "${SOURCE_DIR}/src/${from}/*.h"
                          "${SOURCE_DIR}/src/${from}/*.cpp")
  foreach(unit IN LISTS units)
    check_file("${unit}" "${from}")
  endforeach()
endforeach()
file(GLOB_RECURSE public_headers "${SOURCE_DIR}/include/*.h")
foreach(header IN LISTS public_headers)
  check_file("${header}" "include")
endforeach()

if(NOT findings STREQUAL "")
  message(FATAL_ERROR "includes against the layout's arrows:\n${findings}")
endif()
message(STATUS "the module's includes point one way")
