# Control-protocol round trips (get and set attribute) of N loopback clients
# against the real scheduler, beside redis-server and redis-benchmark with
# the same client counts (scripts/install-bench-deps installs them).
tollary_add_bench(control_roundtrip_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/control_roundtrip.cpp
  LIBS)
if(TARGET scheduler AND TARGET twiglet_qpx)
  add_dependencies(control_roundtrip_bench scheduler twiglet_qpx)
endif()
