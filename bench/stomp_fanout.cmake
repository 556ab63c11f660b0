# STOMP server fan-out: 1000 subscribed sessions on loopback, messages per
# second delivered to all of them.
if(TARGET stomp)
  tollary_add_bench(stomp_fanout_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/stomp_fanout.cpp
    LIBS stomp)
endif()
