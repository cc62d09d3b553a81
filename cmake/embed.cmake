# kelo_embed_file(target symbol input): adds to `target` a generated source
# defining kelo::embedded::<symbol>(), the bytes of `input` (regenerated when
# it changes). The page is kept uncompressed: it is served from memory as is.
function(kelo_embed_file target symbol input)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_${symbol}.cpp)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    COMMENT "Embedding ${input}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
