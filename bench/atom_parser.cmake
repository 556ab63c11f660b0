# A 1 MB Atom feed through the streaming reader, against pugixml loading
# the same bytes and Expat with empty handlers.
if(TARGET webhall_core)
  find_package(EXPAT REQUIRED)
  tollary_add_bench(atom_parser_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/atom_parser.cpp
    LIBS webhall_core EXPAT::EXPAT pugixml::pugixml)
endif()
