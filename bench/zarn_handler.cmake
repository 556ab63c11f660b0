# The client-product namespace handler fetching, parsing and placing 5,000
# elements from a local server, beside `curl --parallel --parallel-max 1000`
# fetching the same URLs in the same run.
if(TARGET zarn_service_core AND TARGET sequencer_testing)
  tollary_add_bench(zarn_handler_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/zarn_handler.cpp
    LIBS zarn_service_core sequencer_testing)
endif()
