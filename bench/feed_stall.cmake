# How long the engine is held up while it answers a GET of a large element
# feed: a control-port client's round trips during the GET, against the
# same round trips with nothing else to do.
tollary_add_bench(feed_stall_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/feed_stall.cpp
  LIBS morflib)
if(TARGET scheduler AND TARGET twiglet_qpx AND TARGET webhall_qpx)
  add_dependencies(feed_stall_bench scheduler twiglet_qpx webhall_qpx)
endif()
