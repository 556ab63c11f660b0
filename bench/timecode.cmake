# Timecode text parsing and printing, and arithmetic across frame rates.
if(TARGET timecode)
  tollary_add_bench(timecode_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/timecode.cpp
    LIBS timecode)
endif()
