# persist_to_xml of a 1M-node snapshot while another thread changes the
# live tree under the document lock.
if(TARGET trevo)
  tollary_add_bench(persist_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/persist.cpp
    LIBS trevo)
endif()
