# The allocator that test programs link to make allocations fail on purpose.
include_guard(GLOBAL)

add_library(failing_new OBJECT ${CMAKE_CURRENT_LIST_DIR}/support/failing_new.cpp)
target_include_directories(failing_new PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support)
