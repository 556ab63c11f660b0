# The Atom entries of a 1,000-element playlist with inline payloads, as the
# element collection writes them, beside pugixml building and saving the
# same document; also how long the document lock is held.
if(TARGET webhall_core)
  find_package(pugixml REQUIRED)
  tollary_add_bench(webhall_feed_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/webhall_feed.cpp
    LIBS webhall_core element_library trevo pugixml::pugixml)
  # The kept entries' component key (a header of the library's own).
  target_include_directories(webhall_feed_bench PRIVATE ${CMAKE_SOURCE_DIR}/libraries/webhall_core/src)
endif()
