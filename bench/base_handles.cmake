# Copy and release of counted handles and weak locks of the base library.
tollary_add_bench(base_handles_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_handles.cpp
  LIBS kerrow)
