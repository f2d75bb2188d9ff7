# Toolchain for the Windows build: 64-bit Windows programs from Debian's
# mingw-w64 cross compiler (the POSIX-threads variant, for std::thread),
# linked statically so they need no DLLs beside them, and run under wine64
# (tests included) where a program of the build must run.
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VQ_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VQ_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VQ_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VQ_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VQ_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# wine64's loader is installed outside PATH.
find_program(VQ_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(VQ_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VQ_WINE64})
endif()
