# quarlo_layer(<target> [DIRS <dir>...] [EXCLUDE <file>...] [INCLUDES <dir>...] [DEPS <target>...])
#
# One static library per layer. Sources are every .cpp/.c below the given folders, so a new file
# joins its layer without touching the build; what a layer may use is exactly what DEPS names.
# Every layer includes from the one source root (src/), so an include names its layer:
# "platform/utf16.h", "sdk/core/utils/json/json_value.h", "driver/odbc_handles/connection_handle.h".
function(quarlo_layer target)
  cmake_parse_arguments(L "" "" "DIRS;EXCLUDE;INCLUDES;DEPS" ${ARGN})
  if(NOT L_DIRS)
    set(L_DIRS ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(sources)
  foreach(dir IN LISTS L_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    list(APPEND sources ${found})
  endforeach()
  foreach(excluded IN LISTS L_EXCLUDE)
    list(REMOVE_ITEM sources ${excluded})
  endforeach()
  if(NOT sources)
    # A layer that has no code yet still exists, so the layers above it link unchanged.
    set(placeholder ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
    file(WRITE ${placeholder} "")
    set(sources ${placeholder})
  endif()
  add_library(${target} STATIC ${sources})
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${QUARLO_UNITY_LAYERS}
                        UNITY_BUILD_BATCH_SIZE ${QUARLO_LAYER_UNITY_BATCH_SIZE})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src ${L_INCLUDES})
  target_link_libraries(${target} PUBLIC ${L_DEPS})
endfunction()

# quarlo_test(<name> [DIRS <dir>...] DEPS <target>... [LABELS <label>...]
#             [EXTRA_LABEL <label> [EXTRA_LABEL_TESTS <pattern>...]]
#             [EACH_CASE] [ISOLATED_SUITES <suite>...])
#
# One GoogleTest executable per tested layer: every *_test.cpp below the folders, registered in
# ctest one test per suite ("Suite.*", its cases in one process) so that suites run in parallel.
# A case runs in a process of its own under EACH_CASE (the default for LABELS e2e: cases that load
# the driver through the driver manager), when its suite is in ISOLATED_SUITES (cases about
# process-wide state), and when it alone of its suite carries the extra label. Every case carries
# LABELS (default "unit"); EXTRA_LABEL adds
# a label to the cases that EXTRA_LABEL_TESTS names (GoogleTest filter patterns such as "Suite.*"
# or "Suite.Case"), or to every case without a list. The global property
# QUARLO_LABEL_<label>_TARGETS collects the executables that hold cases of each label, so a build
# can make only those (quarlo_label_target).
function(quarlo_test name)
  cmake_parse_arguments(T "EACH_CASE" "EXTRA_LABEL" "DIRS;DEPS;LABELS;EXTRA_LABEL_TESTS;ISOLATED_SUITES" ${ARGN})
  if(NOT T_DIRS)
    set(T_DIRS ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  set(sources)
  foreach(dir IN LISTS T_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*_test.cpp)
    list(APPEND sources ${found})
  endforeach()
  # A subfolder with a CMakeLists.txt of its own builds its own test executable.
  file(GLOB_RECURSE nested_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(nested IN LISTS nested_lists)
    get_filename_component(nested_dir ${nested} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${nested_dir}/")
  endforeach()
  # The ThreadSanitizer tree runs only the "threads" cases, so it compiles only the files that
  # define their suites (every file where the whole executable carries the label).
  if(QUARLO_SANITIZE_THREAD AND T_EXTRA_LABEL STREQUAL "threads" AND T_EXTRA_LABEL_TESTS)
    quarlo_files_defining_suites(sources "${T_EXTRA_LABEL_TESTS}" ${sources})
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${T_DEPS} quarlo_test_support GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${QUARLO_TEST_COMPILE_OPTIONS})
  # Test files share GoogleTest's and the layers' heavy headers: compiled in batches, each header
  # is parsed once per batch rather than once per file.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${QUARLO_UNITY_TESTS}
                        UNITY_BUILD_BATCH_SIZE ${QUARLO_TEST_UNITY_BATCH_SIZE})

  set(all_labels ${T_LABELS})
  if(T_EXTRA_LABEL AND NOT T_EXTRA_LABEL_TESTS)
    list(APPEND all_labels ${T_EXTRA_LABEL})
  endif()
  foreach(label IN LISTS all_labels T_EXTRA_LABEL)
    set_property(GLOBAL APPEND PROPERTY QUARLO_LABEL_${label}_TARGETS ${name})
  endforeach()
  # The cases are listed once the executable is linked and registered by suite (QuarloListTests);
  # only one label travels there, the cases with more get them from a script that ctest reads
  # after the lists.
  list(GET all_labels 0 first_label)
  set(relabel ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  set(script "")
  set(extra_filters "")
  if(T_EXTRA_LABEL AND T_EXTRA_LABEL_TESTS)
    list(JOIN T_EXTRA_LABEL_TESTS "|" extra_filters)
    string(APPEND script "foreach(test IN LISTS ${name}_extra)\n"
                         "  set_tests_properties(\${test} PROPERTIES LABELS \"${all_labels};${T_EXTRA_LABEL}\")\n"
                         "endforeach()\n")
  endif()
  set(each_case OFF)
  if(T_EACH_CASE OR "e2e" IN_LIST T_LABELS)
    set(each_case ON)
  endif()
  list(JOIN T_ISOLATED_SUITES "|" isolated_suites)
  set(cases_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_cases.cmake)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D EXECUTABLE=$<TARGET_FILE:${name}> -D OUTPUT=${cases_file}
            -D NAME=${name} -D LABEL=${first_label} -D EXTRA_FILTERS=${extra_filters}
            -D EACH_CASE=${each_case} -D ISOLATED_SUITES=${isolated_suites}
            -D RESULTS_DIR=${PROJECT_BINARY_DIR}/test-results/${name}
            -D WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}
            -P ${PROJECT_SOURCE_DIR}/cmake/QuarloListTests.cmake
    BYPRODUCTS ${cases_file} VERBATIM)
  set(cases_include ${CMAKE_CURRENT_BINARY_DIR}/${name}_cases_include.cmake)
  file(WRITE ${cases_include} "if(EXISTS \"${cases_file}\")\n  include(\"${cases_file}\")\n"
                              "else()\n  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${cases_include})
  list(LENGTH all_labels label_count)
  if(label_count GREATER 1)
    string(APPEND script "foreach(test IN LISTS ${name}_plain)\n"
                         "  set_tests_properties(\${test} PROPERTIES LABELS \"${all_labels}\")\n"
                         "endforeach()\n")
  endif()
  # No case may reach the platform's instance metadata service: it is switched off, and its
  # endpoint is a loopback port where nothing listens. Tests that serve it set both themselves.
  string(APPEND script "foreach(test IN LISTS ${name}_plain ${name}_extra)\n"
                       "  set_tests_properties(\${test} PROPERTIES ENVIRONMENT_MODIFICATION "
                       "\"ZYL_JARN_METADATA_DISABLED=set:true;"
                       "ZYL_JARN_METADATA_SERVICE_ENDPOINT=set:http://127.0.0.1:9\")\n"
                       "endforeach()\n")
  file(WRITE ${relabel} "${script}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${relabel})
endfunction()

# quarlo_label_target(<target> <label>)
#
# A target that builds every test executable quarlo_test gave cases labelled <label>; call it
# after the test folders are added.
function(quarlo_label_target target label)
  get_property(executables GLOBAL PROPERTY QUARLO_LABEL_${label}_TARGETS)
  add_custom_target(${target})
  if(executables)
    add_dependencies(${target} ${executables})
  endif()
endfunction()

# quarlo_files_defining_suites(<out> <filters> <source>...)
#
# The sources that define a test suite named by one of the GoogleTest filters ("Suite.*",
# "Suite.Case", "Suite.Prefix*"); all of them when none does, so a filter that names no file can
# never leave an executable empty.
function(quarlo_files_defining_suites out filters)
  set(suites)
  foreach(filter IN LISTS filters)
    string(REGEX REPLACE "\\..*$" "" suite "${filter}")
    list(APPEND suites ${suite})
  endforeach()
  list(REMOVE_DUPLICATES suites)
  list(JOIN suites "|" alternatives)
  set(kept)
  foreach(source IN LISTS ARGN)
    file(STRINGS ${source} defining REGEX "(TEST|TEST_F|TEST_P|TYPED_TEST)\\( *(${alternatives}) *,")
    if(defining)
      list(APPEND kept ${source})
    endif()
  endforeach()
  if(NOT kept)
    set(kept ${ARGN})
  endif()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# quarlo_label_cases(<executable> <regex> <labels>)
#
# Gives the discovered cases of <executable> (made by quarlo_test in this folder) whose names match
# <regex> the labels <labels> (a ";" list), so a run can pick or leave them by label.
function(quarlo_label_cases name regex labels)
  set(relabel ${CMAKE_CURRENT_BINARY_DIR}/${name}_case_labels.cmake)
  file(WRITE ${relabel} "foreach(test IN LISTS ${name}_plain ${name}_extra)\n"
                        "  if(test MATCHES \"${regex}\")\n"
                        "    set_tests_properties(\${test} PROPERTIES LABELS \"${labels}\")\n"
                        "  endif()\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${relabel})
endfunction()
