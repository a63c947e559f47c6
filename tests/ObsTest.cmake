# Tests that run a real libobs: the shared test host and how CTest starts them.
include_guard(GLOBAL)

find_package(libobs REQUIRED)
find_program(XVFB_RUN xvfb-run)

set(RTCB_LIBOBS_DATA_DIR "/usr/share/obs/libobs/" CACHE PATH
    "libobs's data folder (its effect files), with a trailing separator")
set(RTCB_OBS_GRAPHICS_MODULE "libobs-opengl" CACHE STRING
    "Graphics module libobs loads for the tests")

add_library(obs_test_host STATIC ${CMAKE_CURRENT_LIST_DIR}/support/obs_host.cpp)
target_include_directories(obs_test_host PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support)
target_link_libraries(obs_test_host PUBLIC OBS::libobs Threads::Threads ${CMAKE_DL_LIBS})
target_compile_definitions(obs_test_host PRIVATE
  LIBOBS_DATA_DIR="${RTCB_LIBOBS_DATA_DIR}"
  OBS_GRAPHICS_MODULE="${RTCB_OBS_GRAPHICS_MODULE}"
  GUESTFEED_MODULE_PATH="$<TARGET_FILE:guestfeed>"
  GUESTFEED_DATA_PATH="${GUESTFEED_DATA_DIR}")
add_dependencies(obs_test_host guestfeed)

# One CTest test per program: libobs starts once per process, under its own
# X server. Xvfb instances are started one at a time, as xvfb-run -a picks a
# free display number without a lock.
# Without xvfb-run the tests use the display they are given.
function(rtcb_add_obs_test target)
  if(XVFB_RUN)
    set(launcher ${XVFB_RUN} -a -s "-screen 0 640x480x24")
  endif()
  add_test(NAME ${target} COMMAND ${launcher} $<TARGET_FILE:${target}>)
  set_tests_properties(${target} PROPERTIES
    RESOURCE_LOCK xvfb
    TIMEOUT 300
    ENVIRONMENT "LIBGL_ALWAYS_SOFTWARE=1;TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tsan.supp:halt_on_error=1:second_deadlock_stack=1")
endfunction()
