# Reference graph at 10 000 references and smart replace at 1 000 x 1 000
# children (time and peak heap bytes through a counting operator new).
tollary_add_bench(refgraph_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/refgraph.cpp LIBS trevo)
