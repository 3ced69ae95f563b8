# velmor_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [DRIVERS sqlite postgres])
#
# Builds one GoogleTest binary. Each test binary runs in a private folder
# (HOME, XDG_CONFIG_HOME and an ODBC configuration made by the test main), so
# no test sees the user's files. With DRIVERS the binary is registered once per
# driver, labelled with the driver's name and told which one through
# VELMOR_TEST_DRIVER; PostgreSQL runs need the pg fixture started by ctest.
function(velmor_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;DRIVERS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE velmor_test_main ${T_LIBS} GTest::gtest GTest::gmock)
  if(T_DRIVERS)
    foreach(drv IN LISTS T_DRIVERS)
      add_test(NAME ${name}_${drv} COMMAND ${name})
      set_tests_properties(${name}_${drv} PROPERTIES
        LABELS "${drv};${T_LABELS}"
        ENVIRONMENT "VELMOR_TEST_DRIVER=${drv};${T_ENV}")
      if(drv STREQUAL "postgres")
        set_tests_properties(${name}_${drv} PROPERTIES FIXTURES_REQUIRED pg_server)
      endif()
    endforeach()
  else()
    if(NOT T_LABELS)
      set(T_LABELS unit)
    endif()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    if(T_ENV)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
    endif()
  endif()
endfunction()
