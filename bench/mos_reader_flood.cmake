# The MOS reader on a read of 1 MiB: messages that never close, and short
# malformed ones, against the same size of good messages.
if(TARGET mosreader_base)
  tollary_add_bench(mos_reader_flood_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/mos_reader_flood.cpp
    LIBS mosreader_base)
endif()
