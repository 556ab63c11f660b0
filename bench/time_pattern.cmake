# Time-pattern searches: the usual daily case, and the worst cases (a match
# decades away across many daylight-saving changes, a pattern no date
# satisfies, a zone without changes that is probed all the way).
if(TARGET sequencer)
  tollary_add_bench(time_pattern_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/time_pattern.cpp
    LIBS sequencer)
endif()
