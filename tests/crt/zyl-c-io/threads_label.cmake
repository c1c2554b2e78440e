# zyl_c_io_tests_TESTS is the list the test discovery defines.
if(zyl_c_io_tests_TESTS)
  set_tests_properties(${zyl_c_io_tests_TESTS} PROPERTIES LABELS "unit;threads")
endif()
