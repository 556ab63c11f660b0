# The Intelligent Interface server: W and U lines per second from a
# controller on a pty pair through the handler (serial link, command
# processor, element writes), against the same bytes through a plain pty
# echo in the same run. Needs the plug-in test host (TOLLARY_BUILD_TESTS).
if(TARGET sequencer_testing AND TARGET smartport_core)
  tollary_add_bench(smartport_lines_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/smartport_lines.cpp
    LIBS smartport_core sequencer_testing)
endif()
