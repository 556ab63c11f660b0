# Run lateness and take-to-wire lateness of a whole engine with its servers
# (HTTP, control, STOMP) idle and under load, beside raw socket writes.
if(TARGET stomp_host_actor AND TARGET sequencer)
  tollary_add_bench(lateness_under_load_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/lateness_under_load.cpp
    LIBS sequencer stomp_host_actor stomp trevo kerrow)
  # Its engine loads every plug-in of bin/plugin, as a server does: all of
  # them are built with it (they are defined after bench/).
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tollary_depend_on_engine_modules lateness_under_load_bench)
endif()
