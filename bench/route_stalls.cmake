# Every large HTTP route and control command against the real scheduler
# while a probe client times its own round trips: how long each holds up
# the others, and its own answer time.
# A file a group of doors in bench/route_stalls/, around the shared probe.
file(GLOB route_stalls_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/route_stalls/*.cpp)
tollary_add_bench(route_stalls_bench
  SOURCES ${route_stalls_sources}
  LIBS morflib kerrow)
target_include_directories(route_stalls_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(route_stalls_bench PRIVATE TOLLARY_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# The targets it runs are defined after bench/, so the dependencies are
# added once the whole tree is read.
function(route_stalls_dependencies)
  foreach(module IN ITEMS scheduler twiglet_qpx webhall_qpx set_qpx stomp_host_qpx lanewatch_qpx websocket_qpx
                          rundown_observer_qpx cuecard_path_qpx commandsheet_qpx tarsel_qpx var_qpx cuewatch_qpx storyport_qpx logsweeper_qpx vdcp_link_qpx
                          mvcp_host_qpx pbus_qpx console_qpx itemalert_qpx plexo_qpx
                          # the plans group
                          clockfire_qpx lanepicker_qpx null_qpx lanewarmup_qpx healthboard_qpx
                          # the logic-filters group
                          styleshift_qpx swapeach_qpx jsontext_qpx xml_qpx markupio_qpx
                          # the survey group
                          showprimer_qpx upgrade_qpx smartport_qpx carousel_qpx timealign_qpx plexo_preview_loader_qpx log_qpx
                          webcall_qpx selfcue_qpx itemdriver_qpx sequence_qpx assetpoll_qpx
                          # the plug-in plans group (and carousel, timealign, itemdriver, sequence, above)
                          relative_qpx
                          # the logic group (and markupio, above)
                          sentinel_qpx for_qpx copy_qpx rundown_boot_qpx
                          # the endings group
                          relative_qpx deactivate_qpx
                          # the database group: the namespace handler and the libraries it opens
                          zarn_oci_qpx ref_qpx storeback_module storeconf_loader_module queuecourier_module
                          # the MOS group: the gateway, its MOS parser, connectors, the MOS actor and the responder
                          gateway_qpx mosreader_ext_parser castlink_connector addonlink_connector qormos_gw_plugin
                          responder_gw_plugin)
    if(TARGET ${module})
      add_dependencies(route_stalls_bench ${module})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL route_stalls_dependencies)
