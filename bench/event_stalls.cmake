# A large insertion, with and without clients listening for events, against
# the real scheduler while a probe client times its own round trips.
tollary_add_bench(event_stalls_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/event_stalls.cpp
  LIBS)
if(TARGET scheduler AND TARGET twiglet_qpx)
  add_dependencies(event_stalls_bench scheduler twiglet_qpx)
endif()
