# Helpers shared by every package.

# Every unit gets -pthread (RE2's flags bring it to some): one set of flags
# lets every target load the same precompiled header.
add_compile_options(-pthread)

include(${CMAKE_CURRENT_LIST_DIR}/cvbgp_pch.cmake)

# Unity builds: each library and test target compiles its units in batches of
# CVBGP_UNITY_BATCH_SIZE, so the headers and the templates they instantiate are
# compiled once a batch. Names in anonymous namespaces share a batch: a
# collision fails to compile (see README, "Build time"). Most of a test
# batch's time goes to generating code for the templates and inline functions
# every unit uses (the daemon, its routes and the test support), so 16 units a
# batch build the tree in a fifth less CPU time than 8.
option(CVBGP_UNITY "compile the units of a target in batches" ON)
set(CVBGP_UNITY_BATCH_SIZE 16 CACHE STRING "units per unity batch")

# A batch of 16 test units takes up to 2.5 GiB to compile: no more compiles at
# once than the machine's memory holds.
cmake_host_system_information(RESULT _cvbgp_memory_mib QUERY TOTAL_PHYSICAL_MEMORY)
math(EXPR _cvbgp_compile_jobs "${_cvbgp_memory_mib} / 3072")
if(_cvbgp_compile_jobs LESS 1)
  set(_cvbgp_compile_jobs 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS cvbgp_compile=${_cvbgp_compile_jobs})
set(CMAKE_JOB_POOL_COMPILE cvbgp_compile)

# cvbgp_unity_exclude(<file>...): these units of the current folder compile on
# their own, outside the batches (a unit heavy enough to be a batch by itself,
# or one whose file-local names clash with another unit's).
function(cvbgp_unity_exclude)
  foreach(file ${ARGN})
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${file} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# lld links the sanitizer test binaries several times faster than ld.bfd.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" CVBGP_HAVE_LLD)
option(CVBGP_LLD "link with lld when it is installed" ON)
if(CVBGP_LLD AND CVBGP_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# cvbgp_speed_up(<target> library|test): precompiled header and unity batches.
function(cvbgp_speed_up target kind)
  cvbgp_use_pch(${target} ${kind})
  # The target's units, for the check that finds names two units of one batch
  # would both define (scripts/check-unity-names.py, run by tests/tree).
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/unity-sources/${target}.sources
    CONTENT "# ${CMAKE_CURRENT_SOURCE_DIR} unity=$<BOOL:$<TARGET_PROPERTY:${target},UNITY_BUILD>>\n$<JOIN:$<TARGET_PROPERTY:${target},SOURCES>,\n>\n")
  if(CVBGP_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${CVBGP_UNITY_BATCH_SIZE})
    # In a batch every unit is an included file, where GCC takes a member of a
    # file-local type for a header's mistake.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# cvbgp_link_allocator(<executable>): jemalloc (static, position-independent
# archive) and its settings, when CVBGP_JEMALLOC is on.
if(CVBGP_JEMALLOC)
  find_library(CVBGP_JEMALLOC_ARCHIVE NAMES libjemalloc_pic.a)
  if(NOT CVBGP_JEMALLOC_ARCHIVE)
    message(FATAL_ERROR "CVBGP_JEMALLOC: libjemalloc_pic.a not found (Debian: libjemalloc-dev), or -DCVBGP_JEMALLOC=OFF")
  endif()
  find_package(Threads REQUIRED)
endif()
function(cvbgp_link_allocator target)
  if(NOT CVBGP_JEMALLOC)
    return()
  endif()
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/cmd/cv-bgp/allocator/jemalloc_conf.cpp)
  target_link_libraries(${target} PRIVATE ${CVBGP_JEMALLOC_ARCHIVE} Threads::Threads ${CMAKE_DL_LIBS} m)
endfunction()

add_library(cvbgp_warnings INTERFACE)
target_compile_options(cvbgp_warnings INTERFACE -Wall -Wextra -Werror -Wno-missing-field-initializers)

# cvbgp_library(<package> SOURCES ... DEPS ...): static library cvbgp_<package>.
function(cvbgp_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(cvbgp_${name} STATIC ${ARG_SOURCES})
  target_include_directories(cvbgp_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(cvbgp_${name} PUBLIC ${ARG_DEPS} PRIVATE cvbgp_warnings)
  cvbgp_speed_up(cvbgp_${name} library)
endfunction()

# The exit status of a test executable whose cases all skipped (see
# tests/support/test_main.cpp).
set(CVBGP_TEST_SKIP_CODE 77)

# cvbgp_test(<name> SOURCES ... DEPS ... [PER_SUITE]): a GoogleTest executable
# registered with CTest. Each case is an entry of its own, run in a process of
# its own; with PER_SUITE each test suite is one entry whose cases share one
# process. Process start and exit cost a sanitized test executable about a
# quarter of a CPU-second, more than most in-process cases take, so
# executables whose cases mostly run in-process run per suite.
function(cvbgp_test name)
  cmake_parse_arguments(ARG "PER_SUITE" "TIMEOUT;RESOURCE_LOCK" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} cvbgp_test_main cvbgp_warnings)
  cvbgp_speed_up(${name} test)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(ARG_PER_SUITE)
    # An entry runs every case of its suite: the limit still only catches hangs.
    math(EXPR suite_timeout "${ARG_TIMEOUT} * 3")
    set(dir ${CMAKE_CURRENT_BINARY_DIR})
    set(tests_file ${dir}/${name}_suites.cmake)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${name}> -D OUT=${tests_file} -D WORKDIR=${dir}
              -D TIMEOUT=${suite_timeout} -D LOCK=${ARG_RESOURCE_LOCK} -D SKIP_CODE=${CVBGP_TEST_SKIP_CODE}
              -D ENV=CVBGP_BINARY_DIR=${PROJECT_BINARY_DIR}
              -P ${PROJECT_SOURCE_DIR}/cmake/gtest_suites_add.cmake
      BYPRODUCTS ${tests_file}
      VERBATIM)
    file(WRITE ${dir}/${name}_suites_include.cmake
      "if(EXISTS [==[${tests_file}]==])\n  include([==[${tests_file}]==])\nelse()\n  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${dir}/${name}_suites_include.cmake)
    return()
  endif()
  # Tests that bind fixed ports share a lock, so ctest -j runs them one at a time.
  set(lock)
  if(ARG_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${lock}
    ENVIRONMENT "CVBGP_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt.
function(cvbgp_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# cvbgp_package(<package> DEPS ...): a library of every .cpp below the current
# folder (subfolders included), so parallel work on one package never fights
# over a source list.
function(cvbgp_package name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    cvbgp_library(${name} SOURCES ${sources} DEPS ${ARG_DEPS})
  else()
    add_library(cvbgp_${name} INTERFACE)
    target_include_directories(cvbgp_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(cvbgp_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# cvbgp_package_tests(<name> DEPS ... [PER_SUITE]): one test executable of
# every *_test.cpp in the current folder.
function(cvbgp_package_tests name)
  cmake_parse_arguments(ARG "PER_SUITE" "TIMEOUT" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(per_suite)
  if(ARG_PER_SUITE)
    set(per_suite PER_SUITE)
  endif()
  if(sources)
    cvbgp_test(${name} SOURCES ${sources} DEPS ${ARG_DEPS} TIMEOUT ${ARG_TIMEOUT} ${per_suite})
  endif()
endfunction()
