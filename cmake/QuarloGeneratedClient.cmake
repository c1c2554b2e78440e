# quarlo_generated_client(<target> DESCRIPTION <file> [DEPS <target>...])
#
# One static library per generated service client. The C++ model is generated from the client's
# description at build time into the build tree (generated/<includeRoot>/...), so it is never
# committed; the hand-written .cpp files of the client's folder join it. Includes name the client's
# folder as if the generated files lay beside it: "sdk/clients/quarlo/model/datum.h".
#
# The model (the shapes, requests and results under model/, generated or hand-written, with the
# client's errors and its request base) is a library of its own, <target>-model, which <target> links: a program that reads or writes the
# model's shapes without calling the service (the fuzz programs) links only that, and compiles
# none of the client's operations, whose one file is the largest of the client.
find_program(QUARLO_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(QUARLO_CODEGEN_DIR ${PROJECT_SOURCE_DIR}/tools/codegen)

function(quarlo_generated_client target)
  cmake_parse_arguments(G "" "DESCRIPTION" "DEPS" ${ARGN})
  get_filename_component(description ${G_DESCRIPTION} ABSOLUTE)
  set(generator ${QUARLO_CODEGEN_DIR}/generate_client.py)
  file(GLOB generator_files CONFIGURE_DEPENDS ${QUARLO_CODEGEN_DIR}/*.py ${QUARLO_CODEGEN_DIR}/templates/*)
  list(FILTER generator_files EXCLUDE REGEX "_test\\.py$")
  set(out_root ${PROJECT_BINARY_DIR}/generated)

  # The list of files is known only to the generator; a change of the description (or of the rule
  # set it names) re-runs the configuration, so added or removed classes reach the build.
  execute_process(
    COMMAND ${QUARLO_PYTHON3} -B ${generator} --inputs ${description}
    OUTPUT_VARIABLE inputs ERROR_VARIABLE failure RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "The description ${description} cannot be generated:\n${failure}")
  endif()
  string(STRIP "${inputs}" inputs)
  string(REPLACE "\n" ";" inputs "${inputs}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${description} ${inputs} ${generator_files})
  execute_process(
    COMMAND ${QUARLO_PYTHON3} -B ${generator} --list ${description}
    OUTPUT_VARIABLE listed ERROR_VARIABLE failure RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "The description ${description} cannot be generated:\n${failure}")
  endif()
  string(STRIP "${listed}" listed)
  string(REPLACE "\n" ";" listed "${listed}")
  list(TRANSFORM listed PREPEND ${out_root}/ OUTPUT_VARIABLE outputs)

  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${QUARLO_PYTHON3} -B ${generator} --out ${out_root} ${description}
    DEPENDS ${description} ${inputs} ${generator_files}
    COMMENT "Generating the model of ${target}"
    VERBATIM)

  file(GLOB_RECURSE hand_written CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(client_outputs ${outputs})
  list(FILTER client_outputs INCLUDE REGEX "_(client|endpoint_provider|endpoint_rules|error_marshaller)\\.(h|cpp)$")
  list(FILTER client_outputs EXCLUDE REGEX "/model/")  # a shape may be named "...Client"
  set(model_outputs ${outputs})
  list(REMOVE_ITEM model_outputs ${client_outputs})
  set(model_hand_written ${hand_written})
  list(FILTER model_hand_written INCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/model/")
  set(client_hand_written ${hand_written})
  if(model_hand_written)
    list(REMOVE_ITEM client_hand_written ${model_hand_written})
  endif()

  add_library(${target}-model STATIC ${model_outputs} ${model_hand_written})
  add_library(${target} STATIC ${client_outputs} ${client_hand_written})
  foreach(library ${target}-model ${target})
    set_target_properties(${library} PROPERTIES UNITY_BUILD ${QUARLO_UNITY_BUILD}
                          UNITY_BUILD_BATCH_SIZE ${QUARLO_UNITY_BATCH_SIZE})
    target_compile_options(${library} PRIVATE ${QUARLO_GENERATED_COMPILE_OPTIONS})
  endforeach()
  if(QUARLO_HAND_WRITTEN_CLIENT_COMPILE_OPTIONS AND hand_written)
    # Per-file options take these files out of the batches; there are only a few.
    set_source_files_properties(${hand_written} PROPERTIES
                                COMPILE_OPTIONS "${QUARLO_HAND_WRITTEN_CLIENT_COMPILE_OPTIONS}")
  endif()
  target_include_directories(${target}-model PUBLIC ${PROJECT_SOURCE_DIR}/src ${out_root})
  target_link_libraries(${target}-model PUBLIC ${G_DEPS})
  target_link_libraries(${target} PUBLIC ${target}-model)
endfunction()
