# 10,000 element rows of 10 kB through a session of libstoreback.so
# (get_elements), against the databases' own clients, sqlite3 and psql,
# reading the same rows.
if(TARGET storeback_module AND TARGET dbapi)
  tollary_add_bench(dbdrv_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/dbdrv.cpp LIBS dbapi kerrow)
  target_compile_definitions(dbdrv_bench PRIVATE TOLLARY_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(dbdrv_bench storeback_module)
endif()
