# The package an agent's build consumes. `cmake --install` lays out:
#
#   include/kivorQuarn/   the public headers (and host/kvrUtil.h, the agent's
#                         utility contract the manager derives from)
#   include/rapidjson/    the RapidJSON headers the library was built with
#   lib/                  Windows: the import libraries kivorQuarn.dll.a and
#                         kvrUtil.dll.a; natively the shared libraries
#   bin/                  Windows: kivorQuarn.dll, the agent stand-ins it
#                         loads (kvrUtil, kivorNetWork, kivorConfig) and the
#                         mingw runtime; from the win32-release preset also
#                         kivorQuarn.dll.debug, the DLL's debug information;
#                         on both, kivorQuarn-agentcheck
#   lib/cmake/kivorQuarn/ kivorQuarnConfig.cmake, its version file and the
#                         imported targets kivorQuarn::kivorQuarn,
#                         kivorQuarn::kvrUtil, kivorQuarn::RapidJSON;
#                         Windows: mingw-i686.cmake, the toolchain file the
#                         module was built with
include(CMakePackageConfigHelpers)

set(KQ_PACKAGE_CMAKE_DIR lib/cmake/kivorQuarn)
if(WIN32)
  set(KQ_PACKAGE_RUNTIME_DIR bin)
else()
  set(KQ_PACKAGE_RUNTIME_DIR lib)
endif()

# What a host compiles and links against. The import library of kvrUtil is
# part of it: the manager derives from kvrUtil's timer base, and so do the
# host's own timer classes.
set_target_properties(rapidjson PROPERTIES EXPORT_NAME RapidJSON)
install(TARGETS kivorQuarn kvrUtil rapidjson EXPORT kivorQuarnTargets
  RUNTIME DESTINATION bin
  LIBRARY DESTINATION lib
  ARCHIVE DESTINATION lib
  INCLUDES DESTINATION include)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/kivorQuarn DESTINATION include)
install(DIRECTORY ${KQ_THIRD_PARTY_INCLUDE}/rapidjson DESTINATION include)

# What the library needs only at run time: the other stand-ins of the
# agent's libraries (natively also the stand-in of the version call) and,
# on Windows, the mingw runtime.
set(KQ_PACKAGE_RUNTIME_ONLY kivorNetWork kivorConfig)
if(WIN32)
  foreach(target IN LISTS KQ_PACKAGE_RUNTIME_ONLY)
    install(FILES $<TARGET_FILE:${target}> DESTINATION bin)
  endforeach()
  install(FILES ${KQ_MINGW_RUNTIME_DLLS} DESTINATION bin)
else()
  list(APPEND KQ_PACKAGE_RUNTIME_ONLY posixwin)
  install(TARGETS ${KQ_PACKAGE_RUNTIME_ONLY} LIBRARY DESTINATION lib)
  # The installed libraries find each other beside themselves.
  set_target_properties(kivorQuarn kvrUtil ${KQ_PACKAGE_RUNTIME_ONLY}
    PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

# The agent's team runs the checker beside its own libraries
# (docs/integrating.md); natively it finds the package's lib/ too.
install(TARGETS kivorQuarn-agentcheck RUNTIME DESTINATION bin)

# The module's debug information, where a debugger looks for the file the
# library's debug link names: beside the library.
if(KQ_SPLIT_DEBUG_INFO)
  install(FILES $<TARGET_FILE:kivorQuarn>.debug
          DESTINATION ${KQ_PACKAGE_RUNTIME_DIR})
endif()

install(EXPORT kivorQuarnTargets NAMESPACE kivorQuarn::
  DESTINATION ${KQ_PACKAGE_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/kivorQuarnConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/kivorQuarnConfig.cmake
  INSTALL_DESTINATION ${KQ_PACKAGE_CMAKE_DIR}
  PATH_VARS KQ_PACKAGE_RUNTIME_DIR)
# 0.x: a new minor version may change the interface. The file also refuses
# a consumer of another pointer size (the module is a 32-bit DLL).
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/kivorQuarnConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/kivorQuarnConfig.cmake
              ${CMAKE_BINARY_DIR}/package/kivorQuarnConfigVersion.cmake
  DESTINATION ${KQ_PACKAGE_CMAKE_DIR})
# A host links C++ classes of the DLL, so it is built by the same compiler
# (mingw-w64 i686, posix threads): the package carries the toolchain file.
if(WIN32)
  install(FILES ${CMAKE_SOURCE_DIR}/cmake/mingw-i686.cmake
          DESTINATION ${KQ_PACKAGE_CMAKE_DIR})
endif()
