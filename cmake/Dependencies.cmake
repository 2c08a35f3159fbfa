# Third-party code comes from Debian's packages.

# RapidJSON is header-only. It gets an include directory of its own so that
# the mingw build never sees the host's /usr/include.
find_path(KQ_RAPIDJSON_DIR rapidjson/document.h
          PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(KQ_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third_party/include)
file(COPY ${KQ_RAPIDJSON_DIR}/rapidjson DESTINATION ${KQ_THIRD_PARTY_INCLUDE})
add_library(rapidjson INTERFACE)
target_include_directories(rapidjson SYSTEM INTERFACE $<BUILD_INTERFACE:${KQ_THIRD_PARTY_INCLUDE}>)

if(WIN32)
  # The mingw runtime DLLs go beside the binaries, as they would ship.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                  OUTPUT_VARIABLE KQ_LIBSTDCXX_DLL OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgcc_s_dw2-1.dll
                  OUTPUT_VARIABLE KQ_LIBGCC_DLL OUTPUT_STRIP_TRAILING_WHITESPACE)
  find_file(KQ_WINPTHREAD_DLL libwinpthread-1.dll
            PATHS /usr/${KQ_MINGW_TRIPLE}/lib NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(KQ_MINGW_RUNTIME_DLLS ${KQ_LIBSTDCXX_DLL} ${KQ_LIBGCC_DLL} ${KQ_WINPTHREAD_DLL})
  foreach(dll IN LISTS KQ_MINGW_RUNTIME_DLLS)
    if(NOT EXISTS ${dll})
      message(FATAL_ERROR "mingw runtime DLL not found: ${dll}")
    endif()
    file(COPY ${dll} DESTINATION ${KQ_BIN_DIR})
  endforeach()
endif()

if(KQ_BUILD_TESTS)
  # GoogleTest builds from Debian's sources for both targets, with the same
  # flags (sanitizers included) as the code under test.
  set(KQ_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${KQ_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main gmock gmock_main)
    if(TARGET ${t})
      # GoogleTest's own sources are not held to our warning flags.
      target_compile_options(${t} PRIVATE -w)
    endif()
  endforeach()
endif()
