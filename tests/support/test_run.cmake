# The test run's shared folder (QUILM_TEST_RUN_DIR of every test): made empty
# before the tests, with the shared reader of result files listening on
# reader.sock in it and the example runs kept in it (examples.h), and removed
# after them.
#
# Read by ctest with the tests (RUNS_DIR set, no ACTION), it names the run's
# folder: a new one under RUNS_DIR for every ctest run, set as
# QUILM_TEST_RUN_DIR in ctest's environment, which the fixture and every test
# inherit. Run by ctest as the fixture of every test:
#   cmake -DACTION=start|stop -DREADER=js_reader.js -DNODE=node -P test_run.cmake
# Nothing here fails the run: without a shared reader each test program
# starts its own, and the reason stands in reader.none in the folder.

# A run's folder left behind (by an interrupted run) is removed by the start
# of a later run once it is this old, in seconds: a day.
set(stale_run_age 86400)

if(NOT ACTION)
  string(TIMESTAMP now "%s")
  string(RANDOM LENGTH 6 id)
  set(ENV{QUILM_TEST_RUN_DIR} "${RUNS_DIR}/${now}-${id}")
  return()
endif()

set(RUN_DIR "$ENV{QUILM_TEST_RUN_DIR}")
if(NOT RUN_DIR)
  message(FATAL_ERROR "QUILM_TEST_RUN_DIR is not set: run the tests with ctest")
endif()
if(ACTION STREQUAL "start")
  get_filename_component(runs "${RUN_DIR}" DIRECTORY)
  file(GLOB others LIST_DIRECTORIES true "${runs}/*")
  string(TIMESTAMP now "%s")
  foreach(other ${others})
    file(TIMESTAMP "${other}" changed "%s")
    math(EXPR age "${now} - ${changed}")
    if(age GREATER stale_run_age)
      file(REMOVE_RECURSE "${other}")
    endif()
  endforeach()
  file(REMOVE_RECURSE "${RUN_DIR}")
  file(MAKE_DIRECTORY "${RUN_DIR}")
  execute_process(COMMAND "${NODE}" "${READER}" start "${RUN_DIR}/reader.sock"
    RESULT_VARIABLE started ERROR_VARIABLE why)
  if(NOT started EQUAL 0)
    message(STATUS "no shared reader of result files: ${why}")
    file(WRITE "${RUN_DIR}/reader.none" "${why}")
  endif()
elseif(ACTION STREQUAL "stop")
  execute_process(COMMAND "${NODE}" "${READER}" stop "${RUN_DIR}/reader.sock")
  file(REMOVE_RECURSE "${RUN_DIR}")
else()
  message(FATAL_ERROR "ACTION must be start or stop")
endif()
