# cmake -P script, run after a test executable is linked (see quarlo_test): lists its GoogleTest
# cases and writes the ctest file that registers them.
#
# Every test process of a sanitized executable pays a start and an end of several tenths of a
# second (mapping and registering the instrumented globals of the whole driver, the leak scan), so
# the cases of one suite run in one process: a test named "Suite.*" whose filter names each of
# them. A case gets a process of its own when its executable asks for it (EACH_CASE: cases that
# load the driver through the driver manager share its process-wide state), when its suite is
# named in ISOLATED_SUITES (cases about process-wide start-up), when it is disabled (run by name
# elsewhere), or when it alone of its suite matches EXTRA_FILTERS.
#
# Inputs (-D): EXECUTABLE, OUTPUT (the ctest file), NAME (the executable's target name, prefix of
# the case lists <NAME>_plain and <NAME>_extra that later scripts relabel), LABEL, EXTRA_FILTERS
# (GoogleTest patterns, ";"-separated, written with "|" for ";"), EACH_CASE (ON/OFF),
# ISOLATED_SUITES ("|"-separated), RESULTS_DIR (each test writes its cases' results there as
# JSON, which scripts/test counts), WORKING_DIRECTORY.

cmake_policy(VERSION 3.25)

foreach(required EXECUTABLE OUTPUT NAME LABEL RESULTS_DIR WORKING_DIRECTORY)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "QuarloListTests: ${required} is not set")
  endif()
endforeach()
string(REPLACE "|" ";" EXTRA_FILTERS "${EXTRA_FILTERS}")
string(REPLACE "|" ";" ISOLATED_SUITES "${ISOLATED_SUITES}")

execute_process(COMMAND "${EXECUTABLE}" --gtest_list_tests
                WORKING_DIRECTORY "${WORKING_DIRECTORY}"
                OUTPUT_VARIABLE listing ERROR_VARIABLE listing_errors RESULT_VARIABLE listed
                TIMEOUT 120)
if(NOT listed EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "Listing the cases of ${EXECUTABLE} failed (${listed}):\n${listing}${listing_errors}")
endif()

# A GoogleTest pattern ("*" any text, "?" one character) as a regular expression.
function(quarlo_pattern_regex pattern out)
  string(REGEX REPLACE "([][+.^$(){}|\\\\])" "\\\\\\1" escaped "${pattern}")
  string(REPLACE "*" ".*" escaped "${escaped}")
  string(REPLACE "?" "." escaped "${escaped}")
  set(${out} "^${escaped}$" PARENT_SCOPE)
endfunction()
set(extra_regexes)
foreach(pattern IN LISTS EXTRA_FILTERS)
  if(NOT pattern STREQUAL "")
    quarlo_pattern_regex("${pattern}" regex)
    list(APPEND extra_regexes "${regex}")
  endif()
endforeach()

# The listing: a suite line "Suite." (a typed or parameterised one followed by "  # ..."), then
# its cases indented by two blanks (a parameterised one followed by "  # GetParam() = ...").
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "  #.*$" "" line "${line}")
  if(line MATCHES "^  ([^ ]+)$")
    set(case "${CMAKE_MATCH_1}")
    list(APPEND cases_of_${suite_key} "${case}")
  elseif(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    string(MAKE_C_IDENTIFIER "${suite}" suite_key)
    set(suite_of_${suite_key} "${suite}")
    list(APPEND suites "${suite_key}")
  endif()
endforeach()

set(out "")
set(plain)
set(extra)
# Bracket arguments that no test name can close.
set(open "[==[")
set(close "]==]")
string(REPLACE ";" "\\;" skip_expression "\\[  SKIPPED \\]")

# add_test and properties for a test <test_name> running the cases <filter_cases>.
macro(quarlo_emit_test test_name filter_cases disabled)
  string(REGEX REPLACE "[^A-Za-z0-9_.-]" "_" result_file "${test_name}")
  list(JOIN ${filter_cases} ":" filter)
  string(APPEND out
    "add_test(${open}${test_name}${close} ${open}${EXECUTABLE}${close} "
    "${open}--gtest_filter=${filter}${close} --gtest_also_run_disabled_tests "
    "${open}--gtest_output=json:${RESULTS_DIR}/${result_file}.json${close})\n"
    "set_tests_properties(${open}${test_name}${close} PROPERTIES "
    "WORKING_DIRECTORY ${open}${WORKING_DIRECTORY}${close} LABELS ${open}${LABEL}${close}")
  if(${disabled})
    string(APPEND out " DISABLED TRUE")
  endif()
  list(LENGTH ${filter_cases} case_count)
  if(case_count EQUAL 1)
    # One case: its skip is the test's. A suite's test passes with its skipped cases, which
    # scripts/test counts from the results.
    string(APPEND out " SKIP_REGULAR_EXPRESSION ${open}${skip_expression}${close}")
  endif()
  string(APPEND out ")\n")
endmacro()

foreach(suite_key IN LISTS suites)
  set(suite "${suite_of_${suite_key}}")
  set(grouped_plain)
  set(grouped_extra)
  set(own_plain)
  set(own_extra)
  foreach(case IN LISTS cases_of_${suite_key})
    set(full "${suite}.${case}")
    set(is_extra FALSE)
    foreach(regex IN LISTS extra_regexes)
      if(full MATCHES "${regex}")
        set(is_extra TRUE)
        break()
      endif()
    endforeach()
    if(full MATCHES "(^|\\.|/)DISABLED_")
      # Listed under its name without the prefix, as "Not Run (Disabled)".
      string(REGEX REPLACE "(^|\\.|/)DISABLED_" "\\1" shown "${full}")
      set(one "${full}")
      quarlo_emit_test("${shown}" one TRUE)
      if(is_extra)
        list(APPEND extra "${shown}")
      else()
        list(APPEND plain "${shown}")
      endif()
    elseif(is_extra)
      list(APPEND grouped_extra "${full}")
    else()
      list(APPEND grouped_plain "${full}")
    endif()
  endforeach()
  set(isolated FALSE)
  if(EACH_CASE OR suite IN_LIST ISOLATED_SUITES)
    set(isolated TRUE)
  endif()
  # Cases of a suite split between the two lists: the extra ones get processes of their own.
  if(grouped_plain AND grouped_extra)
    set(own_extra ${grouped_extra})
    set(grouped_extra)
  endif()
  if(isolated)
    list(APPEND own_plain ${grouped_plain})
    list(APPEND own_extra ${grouped_extra})
    set(grouped_plain)
    set(grouped_extra)
  endif()
  foreach(kind plain extra)
    foreach(full IN LISTS own_${kind})
      set(one "${full}")
      quarlo_emit_test("${full}" one FALSE)
      list(APPEND ${kind} "${full}")
    endforeach()
    list(LENGTH grouped_${kind} grouped_count)
    if(grouped_count EQUAL 1)
      quarlo_emit_test("${grouped_${kind}}" grouped_${kind} FALSE)
      list(APPEND ${kind} "${grouped_${kind}}")
    elseif(grouped_count GREATER 1)
      quarlo_emit_test("${suite}.*" grouped_${kind} FALSE)
      list(APPEND ${kind} "${suite}.*")
    endif()
  endforeach()
endforeach()

function(quarlo_bracket_list items out)
  set(text "")
  foreach(item IN LISTS ${items})
    string(APPEND text " ${open}${item}${close}")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
quarlo_bracket_list(plain plain_text)
quarlo_bracket_list(extra extra_text)
string(APPEND out "set(${NAME}_plain${plain_text})\nset(${NAME}_extra${extra_text})\n")
file(WRITE "${OUTPUT}.new" "${out}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
