# The VDCP device: frame-to-reply latency over TCP through the byte
# transport, the framing layer and a session's PORT STATUS REQUEST, with the
# engine loop idle and busy, against a raw asio echo of the same bytes.
if(TARGET vdcp_core)
  tollary_add_bench(vdcp_latency_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vdcp_latency.cpp
    LIBS vdcp_core device_transport)
endif()
