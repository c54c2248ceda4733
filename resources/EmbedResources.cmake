# vol_embed_resources(<target> RESOURCES <NAME> <file> [<NAME> <file> ...])
#
# Compiles each file into <target> as the resource NAME, found at run time with
# platform::FindResource(NAME). A CMake script turns the files into byte
# arrays at build time, so no outside tool is needed, and the build redoes it
# when a file changes. <target> is best an OBJECT library linked directly into
# each program: the generated code registers its table from a static object,
# which a static library would leave out of the link.
set(VOL_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_resources.cmake")

function(vol_embed_resources target)
  cmake_parse_arguments(A "" "" "RESOURCES" ${ARGN})
  list(LENGTH A_RESOURCES count)
  math(EXPR odd "${count} % 2")
  if(odd)
    message(FATAL_ERROR "vol_embed_resources(${target}): RESOURCES takes NAME file pairs")
  endif()

  set(manifest_lines "")
  set(files "")
  set(names "")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR j "${i} + 1")
      list(GET A_RESOURCES ${i} name)
      list(GET A_RESOURCES ${j} file)
      if(NOT name MATCHES "^[A-Za-z0-9_.-]+$")
        message(FATAL_ERROR "vol_embed_resources(${target}): bad resource name '${name}'")
      endif()
      string(TOUPPER "${name}" upper)
      if(upper IN_LIST names)
        message(FATAL_ERROR "vol_embed_resources(${target}): resource '${name}' given twice")
      endif()
      list(APPEND names "${upper}")
      get_filename_component(path "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      if(path MATCHES ";")
        message(FATAL_ERROR "vol_embed_resources(${target}): ';' in file name '${path}'")
      endif()
      if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
        message(FATAL_ERROR "vol_embed_resources(${target}): no file '${path}'")
      endif()
      list(APPEND files "${path}")
      string(APPEND manifest_lines "${name}=${path}\n")
    endforeach()
  endif()

  set(manifest "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.txt")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp")
  file(GENERATE OUTPUT "${manifest}" CONTENT "${manifest_lines}")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DMANIFEST=${manifest}" "-DOUTPUT=${output}"
            -P "${VOL_EMBED_SCRIPT}"
    DEPENDS "${manifest}" ${files} "${VOL_EMBED_SCRIPT}"
    COMMENT "Embedding resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()
