# Each library finds the folders it may use and no other (docs/ARCHITECTURE.md,
# "Layers"): an include of a header each library must reach builds, and one of
# a folder it may not use stops with "not found". Compiled with the library's
# own include directories, those its links give it included.
function(pilotrix_include_rules target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "REACH;MISS")
  foreach(expect reach miss)
    string(TOUPPER ${expect} list)
    foreach(header ${arg_${list}})
      add_test(NAME IncludeRules.${target}.${expect}.${header}
               COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
                       -DWORK=${CMAKE_CURRENT_BINARY_DIR}/include-rules/${target}
                       "-DINCLUDES=$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,|>"
                       -DHEADER=${header} -DEXPECT=${expect}
                       -P ${CMAKE_SOURCE_DIR}/cmake/check_include.cmake)
      set_tests_properties(IncludeRules.${target}.${expect}.${header}
                           PROPERTIES TIMEOUT ${PILOTRIX_TEST_TIMEOUT})
    endforeach()
  endforeach()
endfunction()

pilotrix_include_rules(pilotrix_platform REACH platform/serial_port.h
  MISS core/main_form.h platform/qt/qt_event_loop.h)
pilotrix_include_rules(pilotrix_core REACH core/main_form.h platform/bytes.h
  MISS serial/port_devices.h terminal/receive_queue.h download/download_run.h
       upload/capture.h program/program.h)
pilotrix_include_rules(pilotrix_serial REACH serial/com_menu.h core/main_form.h
  MISS terminal/receive_queue.h download/download_run.h upload/capture.h program/program.h)
pilotrix_include_rules(pilotrix_serial_posix REACH serial/posix_serial_port.h
  MISS core/main_form.h)
pilotrix_include_rules(pilotrix_terminal REACH terminal/line_assembly.h core/main_form.h
  MISS serial/port_devices.h download/download_run.h upload/capture.h)
pilotrix_include_rules(pilotrix_download REACH download/download_run.h core/main_form.h
  MISS serial/port_devices.h terminal/receive_queue.h upload/capture.h)
pilotrix_include_rules(pilotrix_upload REACH upload/capture.h core/main_form.h
  MISS serial/port_devices.h terminal/receive_queue.h download/download_run.h)
pilotrix_include_rules(pilotrix_program
  REACH program/program.h serial/link_state.h terminal/receive_queue.h download/download_run.h
        upload/capture.h
  MISS ui/text.h sim/sim_views.h platform/qt/qt_event_loop.h)
pilotrix_include_rules(pilotrix_platform_qt REACH platform/qt/qt_event_loop.h
  MISS core/main_form.h)
pilotrix_include_rules(pilotrix_sim REACH sim/sim_rig.h sim/kit/monitor.h program/program.h
  MISS download/download_run.h terminal/receive_queue.h ui/text.h)
pilotrix_include_rules(pilotrix_ui
  REACH ui/main_window.h program/program.h serial/posix_serial_port.h platform/qt/qt_event_loop.h
  MISS download/download_run.h terminal/receive_queue.h sim/sim_views.h)
if(TARGET pilotrix_kitmodel)
  pilotrix_include_rules(pilotrix_kitmodel REACH sim/kit/monitor.h
    MISS platform/bytes.h sim/sim_views.h)
endif()
if(TARGET pilotrix_kitsim_cli)
  pilotrix_include_rules(pilotrix_kitsim_cli REACH tools/kitsim/options.h sim/kit/monitor.h
    MISS platform/bytes.h sim/sim_views.h)
endif()
