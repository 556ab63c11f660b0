tollary_add_bench(trevo_core_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/trevo_core.cpp LIBS trevo)
