# SUBSCRIBE frames of one STOMP session: time for 16,000 over time for 1,000.
if(TARGET stomp)
  tollary_add_bench(stomp_subscribe_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/stomp_subscribe.cpp
    LIBS stomp)
endif()
