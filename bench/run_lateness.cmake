# Lateness of run phases on the real clock: 10 000 items due over 10 s
# through a whole engine (pre, run queue, busy-waited run).
if(TARGET sequencer)
  tollary_add_bench(run_lateness_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/run_lateness.cpp
    LIBS sequencer)
endif()
