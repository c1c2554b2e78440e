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
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src ${L_INCLUDES})
  target_link_libraries(${target} PUBLIC ${L_DEPS})
endfunction()

# quarlo_test(<name> [DIRS <dir>...] DEPS <target>... [LABELS <label>...])
#
# One GoogleTest executable per tested layer: every *_test.cpp below the folders, discovered into
# ctest so that cases run in parallel. LABELS defaults to "unit".
function(quarlo_test name)
  cmake_parse_arguments(T "" "" "DIRS;DEPS;LABELS" ${ARGN})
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
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${T_DEPS} quarlo_test_support GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} PROPERTIES LABELS "${T_LABELS}" DISCOVERY_TIMEOUT 60)
endfunction()
