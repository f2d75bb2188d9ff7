# The Windows build (cross-compiled with cmake/mingw-w64.cmake): the platform
# layer of src/windows, the parts of the foundation and of server access it
# stands on, the quote relay Halvorn.exe, and their tests, which run under
# wine. The relay needs the Windows builds of nng, leveldb and glog that
# scripts/windows-deps.sh makes from Debian's sources; pass its prefix:
#
#   -DVQ_WINDOWS_DEPS="$(bash scripts/windows-deps.sh)"
#
# Boost.Asio comes from Debian's headers. log4cpp has no Windows build here,
# so nothing that writes through the kit's logger is built: not the SDK
# library vqsdk, the Python module or vqserver-term.

find_package(Threads REQUIRED)

set(VQ_WINDOWS_DEPS "" CACHE PATH "Prefix of the Windows builds of nng, leveldb and glog")

# vq_wire: the wire protocol, header-only.
add_library(vq_wire INTERFACE)
target_include_directories(vq_wire INTERFACE ${PROJECT_SOURCE_DIR}/src)

# vq_foundation: the path functions, the GUID text, the constant tables, the
# stop requests (the console's control events) and the log limits, whose
# lines go to the foundation's sink (the program installs its writer there). The Windows forms of the user folder, the GUID,
# the module handle and the text conversions come from vq_platform.
vq_library(vq_foundation STATIC
  SOURCES
    ${PROJECT_SOURCE_DIR}/src/cutil/DirTool.cpp
    ${PROJECT_SOURCE_DIR}/src/cutil/log_sink.cpp
    ${PROJECT_SOURCE_DIR}/src/cutil/stop_signals.cpp
    ${PROJECT_SOURCE_DIR}/src/cutil/util_os_guid.cpp
    ${PROJECT_SOURCE_DIR}/src/cutil/vqapi_tables.cpp
    ${PROJECT_SOURCE_DIR}/src/loghelper/LogLimiter.cpp
    ${PROJECT_SOURCE_DIR}/src/loghelper/log_batch.cpp
    ${PROJECT_SOURCE_DIR}/src/loghelper/receive_bound.cpp
  PUBLIC_LIBS vq_wire Threads::Threads)

# vq_access: the platform seam and the relay's folders.
vq_library(vq_access STATIC
  SOURCES
    ${PROJECT_SOURCE_DIR}/src/bizreqrsp/Platform.cpp
    ${PROJECT_SOURCE_DIR}/src/bizreqrsp/UserFolders.cpp
  PUBLIC_LIBS vq_foundation)

add_subdirectory(src/windows)

if(VQ_WINDOWS_DEPS)
  # The three libraries' own package files, from that prefix only.
  foreach(package nng leveldb glog)
    find_package(${package} CONFIG REQUIRED PATHS ${VQ_WINDOWS_DEPS} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  endforeach()
  # The targets the relay names on Linux. Boost.Asio and Boost.System are
  # header-only; a folder holding nothing but Debian's Boost headers keeps
  # the Linux headers beside them out of the Windows build.
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/boost-headers)
  file(CREATE_LINK /usr/include/boost ${PROJECT_BINARY_DIR}/boost-headers/boost SYMBOLIC)
  add_library(Boost::system INTERFACE IMPORTED)
  target_include_directories(Boost::system SYSTEM INTERFACE ${PROJECT_BINARY_DIR}/boost-headers)
  target_compile_definitions(Boost::system INTERFACE _WIN32_WINNT=0x0601)
  target_link_libraries(Boost::system INTERFACE ws2_32 mswsock)
  add_library(PkgConfig::GLOG INTERFACE IMPORTED)
  target_link_libraries(PkgConfig::GLOG INTERFACE glog::glog)
  set(SNAPPY_LIBRARY "")  # the Windows leveldb stores without compression

  # The foundation's bounded host lookup, which both TCP connectors use, is
  # written on Boost.Asio: it joins the foundation once Boost is at hand.
  target_sources(vq_foundation PRIVATE ${PROJECT_SOURCE_DIR}/src/cutil/host_lookup.cpp)
  target_link_libraries(vq_foundation PUBLIC Boost::system)

  # vq_pipe: the pipe layer's nng links, as on Linux.
  file(GLOB VQ_PIPE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/pipeprotocol/*.cpp)
  vq_library(vq_pipe STATIC
    SOURCES ${VQ_PIPE_SOURCES}
    PUBLIC_LIBS vq_foundation vq_wire nng::nng Threads::Threads)

  add_subdirectory(src/quant/windows)
else()
  message(STATUS "Halvorn.exe is not built: no VQ_WINDOWS_DEPS (see scripts/windows-deps.sh)")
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
  endif()
endif()
