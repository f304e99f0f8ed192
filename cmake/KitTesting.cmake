# Test registration shared by every folder under tests/.
enable_testing()
find_package(GTest REQUIRED)

# Qt Test writes the test's source and build folders onto its compile lines, for QFINDTESTDATA,
# which these tests do not use; without them a compiler cache serves a clone in another folder.
if(TARGET Qt6::Test)
  get_target_property(qt_test_definitions Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
  list(FILTER qt_test_definitions EXCLUDE REGEX "^QT_TESTCASE_")
  set_target_properties(Qt6::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${qt_test_definitions}")
endif()

set(KIT_NETLAB ${PROJECT_SOURCE_DIR}/tools/netlab)
# Runs a command inside dplab-pc of a network lab of its own, gone when the command ends.
set(KIT_IN_OWN_LAB ${KIT_NETLAB} own)
# Every test runs with its own home, settings and runtime folder (tests/support/isolated).
set(KIT_ISOLATED ${PROJECT_SOURCE_DIR}/tests/support/isolated)
# Runs a command in a network namespace of its own (loopback only), where fixed ports are free.
set(KIT_OWN_NETWORK ${PROJECT_SOURCE_DIR}/tests/support/own_network)
# Runs a command on a virtual X server of its own, with --wm under a window manager.
set(KIT_ON_XVFB ${PROJECT_SOURCE_DIR}/tests/support/on_xvfb)

# kit_add_test(NAME SOURCES files... [LIBS libs...] [LAB] [GUI] [TIMEOUT s] [GROUPS name filter...]
#               [EXCEPT filter])
#   LAB: runs inside dplab-pc of a network lab of its own (tools/netlab own), so lab tests run side by side.
#   GUI: a Qt Widgets test; runs on the offscreen platform and is left out of sanitizer builds.
#   OWN_NETWORK: runs in a network namespace of its own with only loopback (tests/support/own_network).
#   GROUPS: a gtest executable registered as one CTest test per group, NAME_name running the cases
#     its positive gtest filter matches, and NAME_rest every case no group names, so that CTest can
#     spread a long test over its jobs and no case is ever left out.
#   EXCEPT: gtest cases this registration leaves out (another runs them).
function(kit_add_test name)
  cmake_parse_arguments(T "LAB;GUI;QTEST;OWN_NETWORK" "TIMEOUT;EXCEPT" "SOURCES;LIBS;GROUPS" ${ARGN})
  if(T_GUI AND NOT KIT_GUI)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kit_test_support)
  if(NOT T_QTEST)
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  set(command $<TARGET_FILE:${name}>)
  if(T_LAB)
    set(command ${KIT_IN_OWN_LAB} ${command})
  endif()
  if(T_OWN_NETWORK)
    set(command ${KIT_OWN_NETWORK} ${command})
  endif()
  set(labels)
  if(T_LAB)
    list(APPEND labels lab)
  endif()
  if(T_GUI)
    list(APPEND labels gui)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()

  # Each group leaves out what EXCEPT and the groups before it name, so no case runs twice.
  set(tests)
  set(left_out ${T_EXCEPT})
  while(T_GROUPS)
    list(POP_FRONT T_GROUPS group filter)
    _kit_gtest_filter(arguments "${filter}" "${left_out}")
    add_test(NAME ${name}_${group} COMMAND ${KIT_ISOLATED} ${command} ${arguments})
    list(APPEND tests ${name}_${group})
    list(APPEND left_out ${filter})
  endwhile()
  set(whole ${name})
  if(tests)
    set(whole ${name}_rest)
  endif()
  _kit_gtest_filter(arguments "" "${left_out}")
  add_test(NAME ${whole} COMMAND ${KIT_ISOLATED} ${command} ${arguments})
  list(APPEND tests ${whole})
  set_tests_properties(${tests} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_GUI)
    set_tests_properties(${tests} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
  if(labels)
    set_tests_properties(${tests} PROPERTIES LABELS "${labels}")
  endif()
endfunction()

# The --gtest_filter argument running what the positive filter names ("": everything) except the
# filters in the list left_out; none when that is everything.
function(_kit_gtest_filter out positive left_out)
  set(filter "${positive}")
  if(left_out)
    list(JOIN left_out ":" negative)
    string(APPEND filter "-${negative}")
  endif()
  set(${out} "" PARENT_SCOPE)
  if(filter)
    set(${out} "--gtest_filter=${filter}" PARENT_SCOPE)
  endif()
endfunction()
