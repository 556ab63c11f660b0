# Every large HTTP route and control command against the real scheduler
# while a probe client times its own round trips: how long each holds up
# the others, and its own answer time.
tollary_add_bench(route_stalls_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/route_stalls.cpp
  LIBS morflib)
target_compile_definitions(route_stalls_bench PRIVATE TOLLARY_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
foreach(module IN ITEMS twiglet_qpx webhall_qpx set_qpx stomp_host_qpx lanewatch_qpx websocket_qpx
                        rundown_observer_qpx var_qpx)
  if(TARGET ${module})
    add_dependencies(route_stalls_bench ${module})
  endif()
endforeach()
if(TARGET scheduler)
  add_dependencies(route_stalls_bench scheduler)
endif()
# The database group: the namespace handler and the libraries it opens.
foreach(module IN ITEMS zarn_oci_qpx storeback_module storeconf_loader_module queuecourier_module)
  if(TARGET ${module})
    add_dependencies(route_stalls_bench ${module})
  endif()
endforeach()
