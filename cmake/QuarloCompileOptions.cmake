# Warnings and sanitizers apply to every target of the project (not to the dependencies).
add_compile_options(-Wall -Wextra)
if(QUARLO_WERROR)
  add_compile_options(-Werror)
endif()

if(QUARLO_SANITIZE AND QUARLO_SANITIZE_THREAD)
  message(FATAL_ERROR "QUARLO_SANITIZE and QUARLO_SANITIZE_THREAD exclude each other")
endif()

if(QUARLO_SANITIZE)
  set(QUARLO_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
  # GCC 12 reports uninitialised values inside the standard library under the sanitizers' code
  # generation that a normal build does not; the sanitizers themselves catch the real ones.
  # Line tables are all a report's stack needs; full debug information doubles the objects and
  # the link time of every sanitized executable.
  add_compile_options(${QUARLO_SANITIZER_FLAGS} -O1 -g1)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  else()
    add_compile_options(-fsanitize-ignorelist=${CMAKE_CURRENT_LIST_DIR}/sanitizer-ignorelist.txt)
    if(NOT QUARLO_BUILD_FUZZ)
      # One runtime for every process, as with gcc: programs and libraries take clang's shared
      # runtime, so a sanitized library loads into a test program, and a sanitized program started
      # by the driver (the scripted browser) runs beside the runtime preloaded for python.
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} --print-runtime-dir
                      OUTPUT_VARIABLE QUARLO_CLANG_RUNTIME_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
      # Programs find it by their run path; a library is loaded where it is already there.
      add_link_options(-shared-libasan
        "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-Wl,-rpath,${QUARLO_CLANG_RUNTIME_DIR}>")
    endif()
  endif()
  add_link_options(${QUARLO_SANITIZER_FLAGS})
endif()

if(QUARLO_SANITIZE_THREAD)
  set(QUARLO_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  # Line tables are all a report needs, and they build faster than full debug information.
  add_compile_options(${QUARLO_SANITIZER_FLAGS} -O1 -g1)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)  # as under ASan above
  endif()
  add_link_options(${QUARLO_SANITIZER_FLAGS})
endif()

# Everything is hidden unless marked for export; the shared driver library exports only its entry points.
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

# Build speed (the CI budget): see docs/ARCHITECTURE.md, "Build and CI time".
# Generated clients are compiled in batches (unity build): their hundreds of small model files
# share the same heavy headers and the same inline code, which each batch compiles once; batches
# of 64 take about half the time of batches of 16. Hand-written code keeps file-local names (log
# tags, helpers) per file, so it can be batched too.
option(QUARLO_UNITY_BUILD "Compile generated clients in batches (unity build)" ON)
set(QUARLO_UNITY_BATCH_SIZE 64 CACHE STRING "Sources per unity batch")
option(QUARLO_UNITY_TESTS "Compile test executables in batches (unity build)" ON)
option(QUARLO_UNITY_LAYERS "Compile the layers' libraries in batches (unity build)" ON)
set(QUARLO_LAYER_UNITY_BATCH_SIZE 8 CACHE STRING "Layer sources per unity batch")
# In a batch every file but the first looks like a header to gcc, which then warns that a type of
# the file's anonymous namespace is a member or base of a class (a test fixture, a handle's state).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND (QUARLO_UNITY_LAYERS OR QUARLO_UNITY_TESTS))
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()
set(QUARLO_TEST_UNITY_BATCH_SIZE 8 CACHE STRING "Test sources per unity batch")

# lld links the large sanitized test executables several times faster than the default linker.
find_program(QUARLO_LLD NAMES ld.lld)
option(QUARLO_USE_LLD "Link with lld when it is installed" ON)
if(QUARLO_USE_LLD AND QUARLO_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Programs (the test executables above all) link the driver and its layers statically. As
# position-dependent executables they start without applying the millions of relative relocations
# a position-independent one carries: under the sanitizers that is a quarter of a second of every
# test process, and every test case is a process of its own. Libraries stay position-independent.
add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>")

# Test code is not what a sanitized run measures or stresses: unoptimised, it compiles in half the
# time, while the layers it calls keep the flags above.
if(QUARLO_SANITIZE OR QUARLO_SANITIZE_THREAD)
  set(QUARLO_TEST_COMPILE_OPTIONS -O0)
else()
  set(QUARLO_TEST_COMPILE_OPTIONS)
endif()

# Nor is the generated model code of the service clients (request writers, result readers run once
# per call): unoptimised it compiles in 40% less time. The clients' hand-written files (the page
# reader of the fetch path) keep the flags above. The fuzz tree keeps them too: there the model's
# readers are what is fuzzed, and executions per second count.
if((QUARLO_SANITIZE OR QUARLO_SANITIZE_THREAD) AND NOT QUARLO_BUILD_FUZZ)
  set(QUARLO_GENERATED_COMPILE_OPTIONS -O0)
  set(QUARLO_HAND_WRITTEN_CLIENT_COMPILE_OPTIONS -O1)
else()
  set(QUARLO_GENERATED_COMPILE_OPTIONS)
  set(QUARLO_HAND_WRITTEN_CLIENT_COMPILE_OPTIONS)
endif()
