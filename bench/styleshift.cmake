# One styleshift transformation of a 10,000-node source (tree to XML,
# compile, apply, result back to the tree) against xsltproc on the same
# source and stylesheet files.
if(TARGET trevo)
  find_package(LibXml2 REQUIRED)
  find_package(LibXslt REQUIRED)
  tollary_add_bench(styleshift_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/styleshift.cpp ${CMAKE_SOURCE_DIR}/tollary/plugin/styleshift/src/transform.cpp
    LIBS trevo kerrow LibXslt::LibXslt LibXml2::LibXml2)
  target_include_directories(styleshift_bench PRIVATE ${CMAKE_SOURCE_DIR}/tollary/plugin/styleshift/include)
endif()
