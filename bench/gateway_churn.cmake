# Connection churn against a gateway server port (20 s, then 15 s of
# quiet): descriptors, resident memory and log by level, against a raw
# accept-and-close loop.
if(TARGET plexogateway)
  tollary_add_bench(gateway_churn_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/gateway_churn.cpp
    LIBS plexogateway)
  target_include_directories(gateway_churn_bench PRIVATE
    ${CMAKE_SOURCE_DIR}/tollary/plugin/gateway/core/tests)
  target_compile_definitions(gateway_churn_bench PRIVATE TOLLARY_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
