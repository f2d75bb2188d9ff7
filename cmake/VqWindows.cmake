# The Windows build (cross-compiled with cmake/mingw-w64.cmake): the platform
# layer of src/windows, the parts of the foundation and of server access it
# stands on, and its tests, which run under wine. nng, leveldb, Boost and
# log4cpp have no Windows builds here, so nothing that needs them is built:
# not the SDK library vqsdk, the Python module, vqserver-term or Halvorn.

find_package(Threads REQUIRED)

# vq_foundation: the path functions, the GUID text and the constant tables.
# The Windows forms of the user folder, the GUID, the module handle and the
# text conversions come from vq_platform.
vq_library(vq_foundation STATIC
  SOURCES
    ${PROJECT_SOURCE_DIR}/src/cutil/DirTool.cpp
    ${PROJECT_SOURCE_DIR}/src/cutil/log_sink.cpp
    ${PROJECT_SOURCE_DIR}/src/cutil/util_os_guid.cpp
    ${PROJECT_SOURCE_DIR}/src/cutil/vqapi_tables.cpp
  PUBLIC_LIBS Threads::Threads)

# vq_access: the platform seam and the relay's folders.
vq_library(vq_access STATIC
  SOURCES
    ${PROJECT_SOURCE_DIR}/src/bizreqrsp/Platform.cpp
    ${PROJECT_SOURCE_DIR}/src/bizreqrsp/UserFolders.cpp
  PUBLIC_LIBS vq_foundation)

add_subdirectory(src/windows)

if(VQ_TESTS)
  # GoogleTest from the sources libgtest-dev ships.
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  include(GoogleTest)
  enable_testing()
  add_subdirectory(tests/support)
  add_subdirectory(tests/windows)
endif()
