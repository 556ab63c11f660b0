# Configuration reads of the gateway from four threads: the tree-synced maps
# against the reference, a tree lookup under the document lock.
if(TARGET plexogateway)
  tollary_add_bench(gateway_config_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/gateway_config.cpp
    LIBS plexogateway)
endif()
