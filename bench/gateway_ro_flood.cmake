# A heartbeat's answer on one running-order connection while another from
# the same address floods roCreate and reads nothing, against the answer
# without the flood.
if(TARGET plexogateway)
  tollary_add_bench(gateway_ro_flood_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/gateway_ro_flood.cpp
    LIBS plexogateway)
  target_include_directories(gateway_ro_flood_bench PRIVATE
    ${CMAKE_SOURCE_DIR}/tollary/plugin/gateway/core/tests)
  target_compile_definitions(gateway_ro_flood_bench PRIVATE TOLLARY_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
