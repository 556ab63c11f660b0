# The media asset service's distribution bundle of 2,000 entries through
# the plug-in's reader, beside pugixml loading the same text.
if(TARGET tarsel_core)
  find_package(pugixml REQUIRED)
  tollary_add_bench(tarsel_bundle_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tarsel_bundle.cpp
    LIBS tarsel_core pugixml::pugixml)
endif()
