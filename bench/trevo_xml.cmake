# Reading and writing a 1M-node document as XML, beside pugixml on the same bytes.
if(TARGET trevo)
  tollary_add_bench(trevo_xml_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/trevo_xml.cpp
    LIBS trevo)
endif()
