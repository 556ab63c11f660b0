# The renderer plug-in: how long after their common run moment the commands
# of 1, 10 and 100 items reach a loopback engine stand-in, through a whole
# engine with the plexo actor, against raw asio writes of the same texts.
if(TARGET plexo_control)
  tollary_add_bench(plexo_send_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/plexo_send.cpp
    LIBS plexo_control sequencer)
endif()
