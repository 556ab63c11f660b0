tollary_add_bench(task_serializer_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/task_serializer.cpp
  LIBS kerrow)
