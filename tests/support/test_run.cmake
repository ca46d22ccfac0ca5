# The test run's shared folder (QUILM_TEST_RUN_DIR of every test): made empty
# before the tests, with the shared reader of result files listening on
# reader.sock in it and the example runs kept in it (examples.h), and removed
# after them. Run by ctest as the fixture of
# every test:
#   cmake -DACTION=start|stop -DRUN_DIR=folder -DREADER=js_reader.js [-DNODE=node] -P test_run.cmake
# Nothing here fails the run: without a shared reader each test program
# starts its own, and the reason stands in reader.none in the folder.
if(ACTION STREQUAL "start")
  file(REMOVE_RECURSE "${RUN_DIR}")
  file(MAKE_DIRECTORY "${RUN_DIR}")
  if(NODE)
    execute_process(COMMAND "${NODE}" "${READER}" start "${RUN_DIR}/reader.sock"
      RESULT_VARIABLE started ERROR_VARIABLE why)
  else()
    set(started 1)
    set(why "node was not found when the build was configured")
  endif()
  if(NOT started EQUAL 0)
    message(STATUS "no shared reader of result files: ${why}")
    file(WRITE "${RUN_DIR}/reader.none" "${why}")
  endif()
elseif(ACTION STREQUAL "stop")
  if(NODE)
    execute_process(COMMAND "${NODE}" "${READER}" stop "${RUN_DIR}/reader.sock")
  endif()
  file(REMOVE_RECURSE "${RUN_DIR}")
else()
  message(FATAL_ERROR "ACTION must be start or stop")
endif()
