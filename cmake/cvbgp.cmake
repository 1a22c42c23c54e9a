# Helpers shared by every package.

add_library(cvbgp_warnings INTERFACE)
target_compile_options(cvbgp_warnings INTERFACE -Wall -Wextra -Werror -Wno-missing-field-initializers)

# cvbgp_library(<package> SOURCES ... DEPS ...): static library cvbgp_<package>.
function(cvbgp_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(cvbgp_${name} STATIC ${ARG_SOURCES})
  target_include_directories(cvbgp_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(cvbgp_${name} PUBLIC ${ARG_DEPS} PRIVATE cvbgp_warnings)
endfunction()

# cvbgp_test(<name> SOURCES ... DEPS ...): a GoogleTest executable registered with CTest.
function(cvbgp_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main cvbgp_warnings)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT}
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

# cvbgp_package_tests(<name> DEPS ...): one test executable of every *_test.cpp
# in the current folder.
function(cvbgp_package_tests name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(sources)
    cvbgp_test(${name} SOURCES ${sources} DEPS ${ARG_DEPS} TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()
