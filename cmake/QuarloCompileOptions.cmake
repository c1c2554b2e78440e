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
  add_compile_options(${QUARLO_SANITIZER_FLAGS} -O1 -g)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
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
