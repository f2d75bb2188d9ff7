# Dependencies from Debian's packages.

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
if(VQ_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(VQ_BENCH)
  find_package(benchmark REQUIRED)
endif()

find_package(nng CONFIG REQUIRED)
find_package(leveldb CONFIG REQUIRED)
find_library(SNAPPY_LIBRARY snappy REQUIRED)
pkg_check_modules(LOG4CPP REQUIRED IMPORTED_TARGET log4cpp)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(GLOG REQUIRED IMPORTED_TARGET libglog)
find_package(Boost 1.74 REQUIRED COMPONENTS system)

# Debian's interpreter, not whatever python3 comes first on the PATH.
find_program(VQ_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(VQ_SYSTEM_PYTHON)
  set(Python3_EXECUTABLE ${VQ_SYSTEM_PYTHON})
endif()
find_package(Python3 3.11 COMPONENTS Interpreter Development.Module)
