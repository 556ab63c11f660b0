# Memory of suspended coroutine actors: 1 000 items whose routines wait for
# their run phase, RSS and heap growth per coroutine, and the stack size.
if(TARGET sequencer)
  tollary_add_bench(coroutine_actors_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/coroutine_actors.cpp
    LIBS sequencer)
endif()
