# Story and item patches of the MOS actor on a playlist of 200 stories of 10
# items, against the 20 ms lock budget of one patch.
if(TARGET qormos_core)
  tollary_add_bench(qormos_patches_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/qormos_patches.cpp
    LIBS qormos_core)
endif()
