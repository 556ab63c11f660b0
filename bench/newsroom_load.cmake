# The newsroom playlist builder under load: a playlist of 200 stories of 10
# events built through the dispatcher, against one insert of the finished
# playlist's XML; prints the ratio. Needs the plug-in test host
# (TOLLARY_BUILD_TESTS) and the shapewright plug-in.
if(TARGET sequencer_testing AND TARGET shapewright_qpx)
  tollary_add_bench(newsroom_load_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/newsroom_load.cpp
    LIBS sequencer_testing shapewright_core)
  add_dependencies(newsroom_load_bench shapewright_qpx)
endif()
