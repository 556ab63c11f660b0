# One client's command against the real scheduler while a probe client
# times its own round trips: how long each holds up the others.
tollary_add_bench(engine_stalls_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_stalls.cpp
  LIBS trevo)
if(TARGET scheduler AND TARGET twiglet_qpx)
  add_dependencies(engine_stalls_bench scheduler twiglet_qpx)
  if(TARGET persist_qpx)
    add_dependencies(engine_stalls_bench persist_qpx)
  endif()
endif()
