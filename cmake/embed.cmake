# quillfort_embed_files(): builds files from res/ into a target as byte arrays.
#
#   quillfort_embed_files(TARGET target OUTPUT name.cpp HEADER dir/header.h
#                         INPUTS res/a res/b FUNCTIONS ns::A ns::B)
#
# Each input becomes `std::span<const std::uint8_t> FUNCTION()`, declared by
# HEADER (a path below src/); the source is generated at build time by
# cmake/embed_files.cmake into the build folder's generated/.
function(quillfort_embed_files)
  cmake_parse_arguments(PARSE_ARGV 0 EMBED "" "TARGET;OUTPUT;HEADER" "INPUTS;FUNCTIONS")
  set(output ${CMAKE_BINARY_DIR}/generated/${EMBED_OUTPUT})
  list(TRANSFORM EMBED_INPUTS PREPEND ${PROJECT_SOURCE_DIR}/)
  string(REPLACE ";" "|" inputs "${EMBED_INPUTS}")
  string(REPLACE ";" "|" functions "${EMBED_FUNCTIONS}")
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DHEADER=${EMBED_HEADER}
            -DINPUTS=${inputs} -DFUNCTIONS=${functions}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake
    DEPENDS ${EMBED_INPUTS} ${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake
    COMMENT "Embedding ${EMBED_OUTPUT}"
    VERBATIM)
  target_sources(${EMBED_TARGET} PRIVATE ${output})
endfunction()
