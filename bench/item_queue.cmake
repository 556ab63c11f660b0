tollary_add_bench(item_queue_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/item_queue.cpp LIBS sequencer)
