# The playlist monitor under load: a 5,000-entry playlist activated, then
# 1,000 attribute changes of its entries heard through the monitor, against
# the same changes with no monitor; prints the ratio. Needs the plug-in test
# host (TOLLARY_BUILD_TESTS) and the rundown_observer plug-in.
if(TARGET sequencer_testing AND TARGET rundown_observer_qpx)
  tollary_add_bench(playlist_monitor_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/playlist_monitor.cpp
    LIBS sequencer_testing rundown_ear)
  add_dependencies(playlist_monitor_bench rundown_observer_qpx)
endif()
