# Run lateness and take-to-wire lateness of a whole engine with its servers
# (HTTP, control, STOMP) idle and under load, beside raw socket writes.
if(TARGET stomp_host_actor AND TARGET sequencer)
  tollary_add_bench(lateness_under_load_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/lateness_under_load.cpp
    LIBS sequencer stomp_host_actor stomp trevo kerrow)
endif()
