# Reading one element with 100,000 namespace declarations or shuffled
# attribute names beside one with 100,000 plain attributes in order.
if(TARGET trevo)
  tollary_add_bench(wide_elements_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wide_elements.cpp
    LIBS trevo)
endif()
