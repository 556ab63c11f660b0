# The take and read line server: line-to-reply round trips over TCP through
# a whole engine (the plug-in test host), idle and busy, against a raw asio
# line echo run alongside; prints the ratios. Needs the plug-in test host
# (TOLLARY_BUILD_TESTS) and the cuewatch and null plug-ins.
if(TARGET sequencer_testing AND TARGET cuewatch_qpx AND TARGET null_qpx)
  tollary_add_bench(cuewatch_latency_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/cuewatch_latency.cpp
    LIBS sequencer_testing)
  add_dependencies(cuewatch_latency_bench cuewatch_qpx null_qpx)
endif()
