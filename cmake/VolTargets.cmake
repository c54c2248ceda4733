# Helpers that keep each folder's CMakeLists.txt to a few lines.

# vol_add_library(<target> [DEPS <public libs...>] [PRIVATE_DEPS <libs...>])
# One static library from the folder's *.cpp files; includes are rooted at the
# top of the tree ("marro/base/colors.h").
function(vol_add_library target)
  cmake_parse_arguments(A "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT srcs)  # headers only
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${target} INTERFACE ${A_DEPS} ${A_PRIVATE_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${target} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# What every window test (CTest label gui) runs with: GTK's accessibility
# bridge off. The bridge would have the session bus start an accessibility
# bus and its registry, daemons that outlive the test and keep its output
# pipe open, so that CTest waits for them.
set(VOL_WINDOW_TEST_ENVIRONMENT "NO_AT_BRIDGE=1")

# The command prefix that gives a test a session bus of its own, empty
# without dbus-run-session: a dbus-daemon that ends with the test and starts
# no service on request (tests/support/session_bus.conf).
find_program(DBUS_RUN_SESSION dbus-run-session)
if(DBUS_RUN_SESSION)
  set(VOL_SESSION_BUS
      "${DBUS_RUN_SESSION};--config-file=${PROJECT_SOURCE_DIR}/tests/support/session_bus.conf;--")
else()
  set(VOL_SESSION_BUS "")
endif()

# vol_add_window_test(NAME <name> COMMAND <command...> [RUN_SERIAL] [ENVIRONMENT <VAR=value...>])
# A window test that is one command (a tool writing its screenshot): labelled
# gui, run with the ENVIRONMENT given and VOL_WINDOW_TEST_ENVIRONMENT.
function(vol_add_window_test)
  cmake_parse_arguments(A "RUN_SERIAL" "NAME" "COMMAND;ENVIRONMENT" ${ARGN})
  add_test(NAME ${A_NAME} COMMAND ${A_COMMAND})
  set_tests_properties(${A_NAME} PROPERTIES LABELS gui)
  if(A_RUN_SERIAL)
    set_tests_properties(${A_NAME} PROPERTIES RUN_SERIAL TRUE)
  endif()
  set_property(TEST ${A_NAME} PROPERTY ENVIRONMENT ${A_ENVIRONMENT} ${VOL_WINDOW_TEST_ENVIRONMENT})
endfunction()

# vol_test_environment(<test program> [VAR=value...])
# Runs the program's discovered tests (and their discovery) through env(1)
# with the test font configuration, the test-data folder, the source folder
# and the leak suppressions, plus any extra settings given. The ENVIRONMENT
# test property cannot carry them: gtest_discover_tests splits its list and
# keeps only the first entry.
function(vol_test_environment name)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "/usr/bin/env;FONTCONFIG_FILE=${PROJECT_SOURCE_DIR}/tests/fonts/fonts.conf;TESTDATA_DIR=${TESTDATA_DIR};VOL_SOURCE_DIR=${PROJECT_SOURCE_DIR};LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0;${ARGN}")
endfunction()

# vol_add_tests(<name> LIBS <libs...> [LABELS unit|e2e|gui ...])
# One GoogleTest program from the folder's tests/*.cpp, registered with CTest.
# Every test sees the test font configuration and the test-data folder.
function(vol_add_tests name)
  cmake_parse_arguments(A "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  if(NOT srcs)
    return()
  endif()
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${A_LIBS} vol_test_support GTest::gtest GTest::gtest_main)
  vol_test_environment(${name})
  vol_discover_tests(${name} PROPERTIES LABELS "${A_LABELS}")
endfunction()

# vol_discover_tests(<test program> [ONE_PROCESS_PER_TEST] [PREFIX <prefix>]
#                    [PROPERTIES <name> <value>...])
# Registers a GoogleTest program with CTest: one CTest test per test case, each
# in a process of its own (gtest_discover_tests, which lists the cases when
# CTest runs, so new ones need no new configure), or, with VOL_TEST_SHARDS set
# to N > 0, N CTest tests that each run every Nth case in one process, which
# spares an instrumented build the start and end of a process per case.
# ONE_PROCESS_PER_TEST keeps a program on the first form: one whose cases
# need fresh processes, or are long enough that each needs a timeout of its
# own. PREFIX goes before each case's name in the first form.
# A program whose tests are labelled gui runs them with
# VOL_WINDOW_TEST_ENVIRONMENT, put before the program's emulator.
function(vol_discover_tests name)
  cmake_parse_arguments(A "ONE_PROCESS_PER_TEST" "PREFIX" "PROPERTIES" ${ARGN})
  list(FIND A_PROPERTIES LABELS labels_at)
  if(labels_at GREATER -1)
    math(EXPR labels_at "${labels_at} + 1")
    list(GET A_PROPERTIES ${labels_at} labels)
    if(labels STREQUAL "gui")
      get_target_property(emulator ${name} CROSSCOMPILING_EMULATOR)
      set(launcher /usr/bin/env ${VOL_WINDOW_TEST_ENVIRONMENT})
      if(emulator)
        list(APPEND launcher ${emulator})
      endif()
      set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
    endif()
  endif()
  if(VOL_TEST_SHARDS GREATER 0 AND NOT A_ONE_PROCESS_PER_TEST)
    math(EXPR last "${VOL_TEST_SHARDS} - 1")
    foreach(shard RANGE ${last})
      set(test "${name}/${shard}")
      add_test(NAME ${test} COMMAND ${name})
      if(A_PROPERTIES)
        set_tests_properties(${test} PROPERTIES ${A_PROPERTIES})
      endif()
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
                   "GTEST_TOTAL_SHARDS=${VOL_TEST_SHARDS}" "GTEST_SHARD_INDEX=${shard}")
      # A shard is a program's share of its cases, longer than most tests:
      # started first, it is not what a run with few cores ends waiting for.
      set_tests_properties(${test} PROPERTIES COST 100)
    endforeach()
  else()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_PREFIX "${A_PREFIX}"
      PROPERTIES ${A_PROPERTIES})
  endif()
endfunction()

# vol_use_test_hooks_library(<test program>)
# The program loads the engine library with its test hooks
# (zeplo_test_hooks) in place of the released one: its folder comes first in
# the program's run-time search path.
function(vol_use_test_hooks_library name)
  add_dependencies(${name} zeplo_test_hooks)
  set_target_properties(${name} PROPERTIES BUILD_RPATH "${ZEPLO_TEST_HOOKS_DIR}")
endfunction()

# vol_folder_targets(<out> <folder>)
# Every target that <folder> (below the top of the tree) and the folders it
# adds define, in the order they were added; empty for a folder not built.
function(vol_folder_targets out folder)
  set(found "")
  set(pending "${PROJECT_SOURCE_DIR}/${folder}")
  if(NOT EXISTS "${pending}/CMakeLists.txt")
    set(pending "")
  endif()
  while(pending)
    list(POP_FRONT pending current)
    get_property(subdirs DIRECTORY "${current}" PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${subdirs})
    get_property(targets DIRECTORY "${current}" PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND found ${targets})
  endwhile()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()
