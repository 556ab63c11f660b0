# Lateness of "*CONTROL PLAY" at a loopback engine stand-in: takes 10 ms
# apart through a whole engine with the plexo_video actor and player on the
# system clock, against raw socket writes at the same moments.
if(TARGET plexo_video_player)
  tollary_add_bench(clip_take_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/clip_take.cpp LIBS plexo_video_player sequencer)
endif()
