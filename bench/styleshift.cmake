# One styleshift transformation of a 10,000-node source (tree to XML,
# compile, apply, result back to the tree) against xsltproc on the same
# source and stylesheet files.
if(TARGET styleshift_core)
  tollary_add_bench(styleshift_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/styleshift.cpp LIBS styleshift_core trevo kerrow)
endif()
