# Round trips through gateway connections (parse, dispatch, connector,
# send, write) on 10 loopback connections against a raw socket echo loop.
if(TARGET plexogateway)
  tollary_add_bench(gateway_connection_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/gateway_connection.cpp
    LIBS plexogateway)
  target_include_directories(gateway_connection_bench PRIVATE
    ${CMAKE_SOURCE_DIR}/tollary/plugin/gateway/core/tests)
  target_compile_definitions(gateway_connection_bench PRIVATE TOLLARY_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
