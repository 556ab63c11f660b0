# Keep-alive GET /coffee against the real scheduler's HTTP interface with
# wrk, beside nginx-light's `return 418` under the same load (wrk and
# nginx-light from scripts/install-bench-deps); prints the ratio.
tollary_add_bench(webhall_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/webhall.cpp
  LIBS)
if(TARGET scheduler AND TARGET webhall_qpx)
  add_dependencies(webhall_bench scheduler webhall_qpx)
endif()
