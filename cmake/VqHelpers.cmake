# Project-wide compile settings and helpers for targets, tests and benchmarks.

set(VQ_WARNINGS -Wall -Wextra -Wno-unused-parameter)
if(VQ_WERROR)
  list(APPEND VQ_WARNINGS -Werror)
endif()

if(VQ_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # clang links its runtime into each program unless told otherwise; the
    # Python tests preload the shared one, which their child programs
    # inherit and which must then be the only one, as with g++.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} --print-runtime-dir
                    OUTPUT_VARIABLE VQ_CLANG_RUNTIME_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
    add_link_options(-shared-libasan "LINKER:-rpath,${VQ_CLANG_RUNTIME_DIR}")
  endif()
elseif(VQ_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # The race detector's suppressions (see the file), in every program.
  add_library(vq_tsan_suppressions OBJECT ${CMAKE_CURRENT_LIST_DIR}/tsan_suppressions.cpp)
  link_libraries(vq_tsan_suppressions)
elseif(NOT VQ_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VQ_SANITIZE must be empty, 'address' or 'thread'")
endif()


# Applies the project's warning policy to one of its own targets.
function(vq_warnings target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  target_compile_options(${target} PRIVATE ${VQ_WARNINGS})
endfunction()

# vq_library(name [STATIC|SHARED|OBJECT] SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A library target of the project with src/ on its include path.
function(vq_library name)
  cmake_parse_arguments(A "STATIC;SHARED;OBJECT" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  set(kind STATIC)
  if(A_SHARED)
    set(kind SHARED)
  elseif(A_OBJECT)
    set(kind OBJECT)
  endif()
  add_library(${name} ${kind} ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  vq_warnings(${name})
endfunction()

# The ThreadSanitizer build holds only what its suite runs: the test
# programs of threaded code. A program is left out when its labels say
# no-tsan or its folder declares it single-threaded (SINGLE_THREADED below).
if(VQ_SANITIZE STREQUAL "thread")
  set(VQ_THREADED_TESTS_ONLY ON)
else()
  set(VQ_THREADED_TESTS_ONLY OFF)
endif()

# vq_gtest(name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT seconds] [SINGLE_THREADED] [WHOLE])
# One test program; every test case runs as its own process under CTest with
# the time zone pinned and HOME pointed at a fresh folder (see tests/support).
# SINGLE_THREADED: the program and the code it tests start no threads, so
# the ThreadSanitizer build leaves it out.
# WHOLE: the program's subject keeps no process-wide state, so its cases run
# together in one process: CTest runs it whole in its own order (<name>.whole)
# and whole in three shuffled orders (<name>.shuffled, seeds 1 to 3), which
# shows a case that leans on what another left behind.
function(vq_gtest name)
  cmake_parse_arguments(A "SINGLE_THREADED;WHOLE" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(VQ_THREADED_TESTS_ONLY AND (A_SINGLE_THREADED OR "no-tsan" IN_LIST A_LABELS))
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} vq_testmain)
  vq_warnings(${name})
  # The program name prefixes every case, so equal suite and case names in
  # two programs never clash.
  # Property values must not hold ";": gtest_discover_tests flattens them
  # into its argument list, which shifts every later property. TZ is pinned
  # by the test main itself; several labels become one comma-joined label,
  # which ctest's -L/-LE patterns still match.
  set(properties ENVIRONMENT "VQ_BUILD_DIR=${PROJECT_BINARY_DIR}" TIMEOUT ${A_TIMEOUT})
  if(A_LABELS)
    string(REPLACE ";" "," labels "${A_LABELS}")
    list(APPEND properties LABELS "${labels}")
  endif()
  # Cross-built programs list their cases when ctest starts, not when they
  # are linked: the emulator (wine) and its prefix are then needed for the
  # tests only, and the listing runs one program at a time.
  if(A_WHOLE)
    add_test(NAME ${name}.whole COMMAND ${name})
    add_test(NAME ${name}.shuffled COMMAND ${name} --gtest_shuffle --gtest_random_seed=1 --gtest_repeat=3)
    set_tests_properties(${name}.whole ${name}.shuffled PROPERTIES ${properties})
    return()
  endif()
  if(CMAKE_CROSSCOMPILING)
    set(discovery_mode PRE_TEST)
  else()
    set(discovery_mode POST_BUILD)
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE ${discovery_mode}
    PROPERTIES ${properties})
endfunction()

# vq_bench(name SOURCES ... [LIBS ...]): a Google Benchmark program under bench/.
function(vq_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
  vq_warnings(${name})
endfunction()

# Adds the subdirectory when it holds a build file, so subsystems can be
# brought in one at a time.
function(vq_optional_subdirectory dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endfunction()

# vq_gtest_dir(LIBS ... [LABELS ...] [TIMEOUT s] [SINGLE_THREADED] [WHOLE stem ...]):
# one test program per *_test.cpp file of the current folder, named
# <folder>_<file>, so that several people can add test files without
# touching a shared list. The files named under WHOLE (file names less
# extension) run whole (see vq_gtest).
function(vq_gtest_dir)
  cmake_parse_arguments(A "SINGLE_THREADED" "TIMEOUT" "LIBS;LABELS;WHOLE" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${rel}")
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    set(extra "")
    if(A_TIMEOUT)
      set(extra TIMEOUT ${A_TIMEOUT})
    endif()
    if(A_SINGLE_THREADED)
      list(APPEND extra SINGLE_THREADED)
    endif()
    if(stem IN_LIST A_WHOLE)
      list(APPEND extra WHOLE)
    endif()
    vq_gtest(${prefix}_${stem} SOURCES ${src} LIBS ${A_LIBS} LABELS ${A_LABELS} ${extra})
  endforeach()
endfunction()

# vq_python_test_setup(<environment var> <labels var>): the environment and
# labels of a test that runs Debian's Python with the module tamber. The
# interpreter is not instrumented: under AddressSanitizer the sanitizer's
# runtime (and the C++ library it intercepts throws through) must be loaded
# first, and the interpreter's own leaks at exit are not ours; under
# ThreadSanitizer its own lock shows as races, so such tests run in the
# other builds only.
function(vq_python_test_setup env_var labels_var)
  set(environment "TZ=Asia/Shanghai" "PYTHONDONTWRITEBYTECODE=1")
  set(labels python)
  if(VQ_SANITIZE STREQUAL "address")
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      # clang's shared runtime, which holds UndefinedBehaviorSanitizer's too.
      set(asan_runtime "${VQ_CLANG_RUNTIME_DIR}/libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so")
    else()
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                      OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so
                    OUTPUT_VARIABLE cxx_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND environment "LD_PRELOAD=${asan_runtime}:${cxx_runtime}"
         "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1")
  elseif(VQ_SANITIZE STREQUAL "thread")
    list(APPEND labels no-tsan)
  endif()
  set(${env_var} "${environment}" PARENT_SCOPE)
  set(${labels_var} "${labels}" PARENT_SCOPE)
endfunction()

# vq_shipped_program(target): a program of the Windows build's bin/ ships
# without its DWARF debug information, which Windows debuggers do not read
# and which is most of its size. The information is kept beside it, in
# <file>.debug, named by a debug link in the program (gdb, also through
# winedbg --gdb, finds it there). The Linux build keeps its programs whole.
function(vq_shipped_program target)
  if(NOT WIN32)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}> $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
            $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}> VERBATIM)
endfunction()
