# Reading and writing a 1M-node document as XML, beside pugixml and a bare
# Expat parse on the same bytes.
if(TARGET trevo)
  find_package(EXPAT REQUIRED)
  tollary_add_bench(trevo_xml_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/trevo_xml.cpp
    LIBS trevo EXPAT::EXPAT)
endif()
