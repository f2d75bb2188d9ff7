# The Windows kit, included by cmake/VqWindows.cmake when VQ_WINDOWS_DEPS
# names the prefix of scripts/windows-deps.sh: the rest of the foundation
# and of server access, the strategy engine, the SDK library vqsdk.dll, the
# local data server vqserver-term.exe and the quote relay Halvorn.exe. Each
# unit is compiled once, into static libraries as on Linux; the library and
# the programs link them.

# snappy first: leveldb's package names it as a plain library.
add_library(snappy STATIC IMPORTED)
set_target_properties(snappy PROPERTIES IMPORTED_LOCATION ${VQ_WINDOWS_DEPS}/lib/libsnappy.a)
set(SNAPPY_LIBRARY snappy)
# The libraries' own package files, from that prefix only.
foreach(package nng leveldb glog)
  find_package(${package} CONFIG REQUIRED PATHS ${VQ_WINDOWS_DEPS} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
endforeach()
# log4cpp installs no package file: the library and its headers, with what
# its MinGW configuration header is told when the library is built
# (scripts/windows-deps.sh), so both sides read its headers alike.
add_library(PkgConfig::LOG4CPP STATIC IMPORTED)
set_target_properties(PkgConfig::LOG4CPP PROPERTIES
  IMPORTED_LOCATION ${VQ_WINDOWS_DEPS}/lib/liblog4cpp.a
  INTERFACE_INCLUDE_DIRECTORIES ${VQ_WINDOWS_DEPS}/include
  INTERFACE_COMPILE_DEFINITIONS "LOG4CPP_HAVE_INT64_T;LOG4CPP_HAVE_IN_ADDR_T;in_addr_t=u_long"
  INTERFACE_LINK_LIBRARIES ws2_32)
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

# The rest of the foundation: all of it but the Linux forms of the operating
# system helpers and of the code-page conversions, whose Windows forms are
# in vq_platform.
file(GLOB VQ_FOUNDATION_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/cutil/*.cpp
     ${PROJECT_SOURCE_DIR}/src/loghelper/*.cpp)
list(REMOVE_ITEM VQ_FOUNDATION_SOURCES ${PROJECT_SOURCE_DIR}/src/cutil/util_os.cpp
     ${PROJECT_SOURCE_DIR}/src/cutil/encoder.cpp)
get_target_property(listed vq_foundation SOURCES)
list(REMOVE_ITEM VQ_FOUNDATION_SOURCES ${listed})
target_sources(vq_foundation PRIVATE ${VQ_FOUNDATION_SOURCES})
target_link_libraries(vq_foundation PUBLIC Boost::system PRIVATE PkgConfig::LOG4CPP)

# vq_records and vq_pipe, as on Linux.
vq_library(vq_records STATIC SOURCES ${PROJECT_SOURCE_DIR}/src/bizreqrsp/records/records.cpp)
file(GLOB VQ_PIPE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/pipeprotocol/*.cpp)
vq_library(vq_pipe STATIC
  SOURCES ${VQ_PIPE_SOURCES}
  PUBLIC_LIBS vq_foundation vq_wire nng::nng Threads::Threads)

# The rest of server access.
file(GLOB VQ_ACCESS_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/bizreqrsp/*.cpp)
get_target_property(listed vq_access SOURCES)
list(REMOVE_ITEM VQ_ACCESS_SOURCES ${listed})
target_sources(vq_access PRIVATE ${VQ_ACCESS_SOURCES})
target_link_libraries(vq_access PUBLIC vq_pipe vq_records nng::nng Boost::system Threads::Threads
                      PRIVATE PkgConfig::LOG4CPP)

# Everything the Windows programs and the library put side by side.
set(VQ_WINDOWS_BIN ${PROJECT_BINARY_DIR}/bin)

add_subdirectory(src/biz)
add_subdirectory(src/dataserver)
set_target_properties(vqserver-term PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VQ_WINDOWS_BIN})
add_subdirectory(src/quant/windows)
set_target_properties(Halvorn PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VQ_WINDOWS_BIN})

# vqsdk.dll: the strategy engine with all it stands on and the platform
# layer, which it installs when it is loaded. It exports the native API and
# the logger (their headers mark them); the engine and the logger are linked
# whole, so every export is in. The C and C++ runtimes are linked in, so
# the library needs no DLL beside it but the system's.
add_library(vqsdk SHARED ${PROJECT_SOURCE_DIR}/src/windows/sdk_library.cpp)
target_link_libraries(vqsdk PRIVATE vq_engine vq_platform)
target_link_options(vqsdk PRIVATE -static "LINKER:--whole-archive" $<TARGET_FILE:vq_engine>
                    $<TARGET_FILE:vq_foundation> "LINKER:--no-whole-archive")
set_target_properties(vqsdk PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${VQ_WINDOWS_BIN})
vq_warnings(vqsdk)
vq_shipped_program(vqsdk)
# What a program that uses the library builds against: the headers of the
# native API, their exports as imports, and the import library.
add_library(vqsdk_api INTERFACE)
target_include_directories(vqsdk_api INTERFACE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(vqsdk_api INTERFACE VQ_SDK_IMPORT)
target_link_libraries(vqsdk_api INTERFACE vqsdk)

add_subdirectory(examples/native)
