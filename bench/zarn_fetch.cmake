# 1,000 database elements requested at once and placed in the tree by the
# namespace handler's fetcher (one pass over a session of libstoreback.so),
# against the databases' own clients, sqlite3 and psql, reading the same rows,
# and against the same SQLite query through its C API in the bench's process
# (alone, and with a bare Expat parse of each row).
if(TARGET zarn_oci_core AND TARGET storeback_module)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BENCH_SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
  find_package(EXPAT REQUIRED)
  tollary_add_bench(zarn_fetch_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/zarn_fetch.cpp
    LIBS zarn_oci_core dbapi dbdrv kerrow PkgConfig::BENCH_SQLITE3 EXPAT::EXPAT)
  target_compile_definitions(zarn_fetch_bench PRIVATE TOLLARY_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(zarn_fetch_bench storeback_module)
endif()
