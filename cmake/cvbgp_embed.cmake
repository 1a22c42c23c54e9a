# Files embedded in the executable.
#
# cvbgp_embed_assets(<target> NAME <symbol> ROOT <dir> GLOBS <pattern>...)
#   makes the static library <target> from a generated source that holds every
#   file below ROOT matching a pattern (searched recursively, e.g.
#   "templates/*.html" or "static/*"), keyed by its path relative to ROOT.
#   The generated header "embedded/<symbol>.hpp" declares
#   `cvbgp::http::AssetTree cvbgp::embedded::<symbol>()`.
set(CVBGP_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_assets.cmake)

function(cvbgp_embed_assets target)
  cmake_parse_arguments(ARG "" "NAME;ROOT" "GLOBS" ${ARGN})
  set(files)
  foreach(glob ${ARG_GLOBS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE ${ARG_ROOT} ${ARG_ROOT}/${glob})
    list(APPEND files ${found})
  endforeach()
  list(REMOVE_DUPLICATES files)
  list(SORT files)
  set(deps)
  foreach(f ${files})
    list(APPEND deps ${ARG_ROOT}/${f})
  endforeach()
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded_${ARG_NAME})
  set(cpp ${out_dir}/${ARG_NAME}.cpp)
  set(hpp ${out_dir}/embedded/${ARG_NAME}.hpp)
  string(REPLACE ";" "|" file_arg "${files}")
  add_custom_command(
    OUTPUT ${cpp} ${hpp}
    COMMAND ${CMAKE_COMMAND} -DNAME=${ARG_NAME} -DROOT=${ARG_ROOT} -DFILES=${file_arg} -DCPP=${cpp} -DHPP=${hpp}
            -P ${CVBGP_EMBED_SCRIPT}
    DEPENDS ${deps} ${CVBGP_EMBED_SCRIPT}
    COMMENT "Embedding ${ARG_NAME}"
    VERBATIM)
  add_library(${target} STATIC ${cpp})
  target_include_directories(${target} PUBLIC ${out_dir})
  target_link_libraries(${target} PUBLIC cvbgp_http)
endfunction()
