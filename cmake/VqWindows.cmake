# The Windows build (cross-compiled with cmake/mingw-w64.cmake): the platform
# layer of src/windows and its tests, which run under wine; given the
# Windows builds of nng, snappy, leveldb, glog and log4cpp that
# scripts/windows-deps.sh makes from Debian's sources, also the SDK library
# vqsdk.dll, the local data server vqserver-term.exe, the quote relay
# Halvorn.exe and the native example strategy, the four side by side in
# bin/ (the library starts the two programs from its own folder):
#
#   -DVQ_WINDOWS_DEPS="$(bash scripts/windows-deps.sh)"
#
# Boost.Asio comes from Debian's headers. The Windows Python module is not
# built: it needs a Windows CPython to build against.

find_package(Threads REQUIRED)

# The C runtime's thread-safe time functions under their POSIX names
# (localtime_r and its kind), which the kit's sources call.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)

set(VQ_WINDOWS_DEPS "" CACHE PATH "Prefix of the Windows builds of nng, snappy, leveldb, glog and log4cpp")

# vq_wire: the wire protocol, header-only.
add_library(vq_wire INTERFACE)
target_include_directories(vq_wire INTERFACE ${PROJECT_SOURCE_DIR}/src)

# vq_foundation: the path functions, the GUID text, the constant tables, the
# stop requests (the console's control events) and the log limits, whose
# lines go to the foundation's sink (the program installs its writer there),
# with the Windows forms of the user folder, the GUID, the module handle, the
# text conversions and the per-thread objects, whose sources sit with the
# platform layer in src/windows.
vq_library(vq_foundation STATIC
  SOURCES
    ${PROJECT_SOURCE_DIR}/src/windows/codepage.cpp
    ${PROJECT_SOURCE_DIR}/src/windows/encoder_win.cpp
    ${PROJECT_SOURCE_DIR}/src/windows/per_thread_win.cpp
    ${PROJECT_SOURCE_DIR}/src/windows/win_os.cpp
    ${PROJECT_SOURCE_DIR}/src/cutil/DirTool.cpp
    ${PROJECT_SOURCE_DIR}/src/cutil/log_sink.cpp
    ${PROJECT_SOURCE_DIR}/src/cutil/stop_signals.cpp
    ${PROJECT_SOURCE_DIR}/src/cutil/util_os_guid.cpp
    ${PROJECT_SOURCE_DIR}/src/cutil/vqapi_tables.cpp
    ${PROJECT_SOURCE_DIR}/src/loghelper/LogLimiter.cpp
    ${PROJECT_SOURCE_DIR}/src/loghelper/log_batch.cpp
    ${PROJECT_SOURCE_DIR}/src/loghelper/receive_bound.cpp
  PUBLIC_LIBS vq_wire Threads::Threads ole32)

# vq_access: the platform seam and the relay's folders.
vq_library(vq_access STATIC
  SOURCES
    ${PROJECT_SOURCE_DIR}/src/bizreqrsp/Platform.cpp
    ${PROJECT_SOURCE_DIR}/src/bizreqrsp/UserFolders.cpp
  PUBLIC_LIBS vq_foundation)

add_subdirectory(src/windows)

if(VQ_WINDOWS_DEPS)
  include(cmake/VqWindowsKit.cmake)
else()
  message(STATUS "vqsdk.dll, vqserver-term.exe and Halvorn.exe are not built: no VQ_WINDOWS_DEPS "
                 "(see scripts/windows-deps.sh)")
endif()

if(VQ_TESTS)
  # GoogleTest from the sources libgtest-dev ships.
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  include(GoogleTest)
  enable_testing()
  add_subdirectory(tests/support)
  add_subdirectory(tests/windows)
  if(VQ_WINDOWS_DEPS)
    add_subdirectory(tests/quant/windows)
    add_subdirectory(tests/examples/windows)
  endif()
endif()
