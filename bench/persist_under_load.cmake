# Batched writes of the engine's persister thread, idle and with twice as
# many busy processes as cores: write time and the gap between writes.
if(TARGET sequencer)
  tollary_add_bench(persist_under_load_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/persist_under_load.cpp
    LIBS sequencer trevo kerrow)
endif()
