# Files compiled on their own in a unity build: each repeats a file-local
# name (a helper in an anonymous namespace) of another file of its target,
# so that the two cannot share one translation unit.
set(vol_unity_skips
    core/linux/volumes.cpp engine/statistics.cpp engine/virtual_disks.cpp gui/mount_image.cpp
    gui/voldesk_main.cpp marro/base/encoding.cpp marro/base/web_color.cpp
    marro/canvas/cairo_canvas_borders.cpp marro/canvas/tests/drawing_canvas_test.cpp
    marro/control/tests/html_view_form_test.cpp marro/control/tests/html_view_test.cpp
    marro/css/style_shorthands.cpp marro/css/style_values.cpp
    marro/css/tests/style_color_conformance_test.cpp marro/css/tests/style_test.cpp
    marro/css/tests/style_values_test.cpp marro/css/tests/style_vars_test.cpp
    marro/css/tests/transform_list_test.cpp marro/decoders/tests/gif_decode_test.cpp
    marro/decoders/webp_decoder_vp8l.cpp marro/dom/document_selection.cpp marro/dom/el_progress.cpp
    marro/dom/el_table.cpp marro/dom/el_text.cpp marro/dom/el_text_input_display.cpp
    marro/layout/render_flex.cpp marro/layout/render_flex_item.cpp marro/layout/render_grid.cpp
    marro/layout/render_image.cpp marro/layout/render_inline_context.cpp
    marro/layout/render_table.cpp marro/layout/render_table_paint.cpp
    marro/layout/tests/positioned_layout_test.cpp marro/svg/svg_animation_timing.cpp
    marro/svg/svg_definitions.cpp marro/svg/svg_render_walk.cpp marro/svg/svg_shapes.cpp
    marro/svg/svg_values.cpp vorel-tree/header.cpp vorel-tree/header_mouse.cpp
    vorel-tree/header_paint.cpp marro/layout/render_item_hit.cpp marro/dom/el_range.cpp
    marro/svg/svg_patterns.cpp gui/resize_volume.cpp marro/layout/render_item_paint.cpp
    engine/tests/e2e/voladm_images_test.cpp engine/tests/images_test.cpp engine/tests/interface_test.cpp
    engine/tests/statistics_test.cpp engine/tests/virtual_disks_test.cpp
    gui/tests/dialogs/image_dialogs_test.cpp marro/dom/tests/html5lib_tree_construction_test.cpp
    marro/dom/tests/html_tree_robustness_test.cpp)

foreach(file IN LISTS vol_unity_skips)
  # Source properties belong to the folder whose CMakeLists.txt names the
  # file: the nearest one above it.
  get_filename_component(dir "${file}" DIRECTORY)
  while(NOT EXISTS "${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt")
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
  if(EXISTS "${PROJECT_SOURCE_DIR}/${file}")
    set_source_files_properties("${PROJECT_SOURCE_DIR}/${file}"
        DIRECTORY "${PROJECT_SOURCE_DIR}/${dir}"
        PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endforeach()
