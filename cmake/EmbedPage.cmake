# quillon_embed_page(<target> DIST <folder> FUNCTION <namespace::name> [DEPENDS <files or targets>...])
# A static library holding the files of a built page folder as a Brotli-compressed asset table,
# reachable through `const quillon::AssetSet& namespace::name()`.
function(quillon_embed_page target)
  cmake_parse_arguments(E "" "DIST;FUNCTION" "DEPENDS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND quillon_embed_assets --dist ${E_DIST} --out ${out} --function ${E_FUNCTION}
    DEPENDS quillon_embed_assets ${E_DEPENDS}
    COMMENT "Embedding the page files of ${E_DIST}"
    VERBATIM)
  add_library(${target} STATIC ${out})
  target_link_libraries(${target} PUBLIC quillon::platform)
endfunction()
