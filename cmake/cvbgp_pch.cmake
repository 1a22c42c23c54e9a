# Precompiled headers: the heavy third-party headers (Asio, Beast, nlohmann-json,
# fmt, GoogleTest) are parsed once per build instead of once per unit. Two
# holder targets compile them with the build's flags; every library and test
# target loads theirs (REUSE_FROM), so a build makes two headers, not forty.
# The libFuzzer build compiles some targets with other sanitizer flags, which a
# shared precompiled header cannot follow: it goes without.
if(CVBGP_BUILD_FUZZ)
  option(CVBGP_PCH "precompile the heavy third-party headers" OFF)
else()
  option(CVBGP_PCH "precompile the heavy third-party headers" ON)
endif()

set(CVBGP_PCH_DIR ${CMAKE_CURRENT_LIST_DIR}/pch)

if(CVBGP_PCH)
  set(_holder_source ${PROJECT_BINARY_DIR}/cvbgp_pch_holder.cpp)
  if(NOT EXISTS ${_holder_source})
    file(WRITE ${_holder_source} "// Compiles the precompiled header of its target; holds no code.\n")
  endif()
  add_library(cvbgp_pch_library STATIC ${_holder_source})
  target_link_libraries(cvbgp_pch_library PRIVATE fmt::fmt nlohmann_json::nlohmann_json Boost::boost Threads::Threads cvbgp_warnings)
  target_precompile_headers(cvbgp_pch_library PRIVATE ${CVBGP_PCH_DIR}/library.hpp)
endif()

# cvbgp_use_pch(<target> library|test): loads the precompiled header of that kind.
function(cvbgp_use_pch target kind)
  if(NOT CVBGP_PCH)
    return()
  endif()
  if(kind STREQUAL "test" AND NOT TARGET cvbgp_pch_test)
    add_library(cvbgp_pch_test STATIC ${PROJECT_BINARY_DIR}/cvbgp_pch_holder.cpp)
    target_link_libraries(cvbgp_pch_test PRIVATE fmt::fmt nlohmann_json::nlohmann_json Boost::boost Threads::Threads GTest::gmock GTest::gtest cvbgp_warnings)
    target_precompile_headers(cvbgp_pch_test PRIVATE ${CVBGP_PCH_DIR}/test.hpp)
  endif()
  target_precompile_headers(${target} REUSE_FROM cvbgp_pch_${kind})
endfunction()
