# 10 000 requests to a local server at a per-host limit of 10, through the
# asynchronous HTTP client and through `curl --parallel` in the same run.
if(TARGET kerrow_http_client)
  tollary_add_bench(http_client_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_client_bench.cpp
    LIBS kerrow_http_client)
endif()
