# The render-engine link: commands per second and send-to-resume latency
# through the engine connection, the command sender and a coroutine, against
# a raw asio loop with the same framing; both talk to one echo engine.
if(TARGET plexo_engine)
  tollary_add_bench(plexo_link_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/plexo_link.cpp
    LIBS plexo_engine)
endif()
