# The window started where Qt finds no display: instead of Qt's abort, it says that it needs a
# desktop session, how to get one and how to scan without it, and exits with status 2; where a
# display-free platform is named, it starts as usual (here it saves its pages and quits).
# Run with -DPROGRAM=<the window> -DSAMPLES=<a folder to scan> -DSCRATCH=<scratch folder>.
function(run_window expected_status)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                          --unset=QT_QPA_PLATFORM ${ARGN} "${PROGRAM}"
                  WORKING_DIRECTORY "${SAMPLES}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status STREQUAL expected_status)
    message(FATAL_ERROR "with ${ARGN}: exit status ${status}, expected ${expected_status}\n${err}")
  endif()
  set(err "${err}" PARENT_SCOPE)
endfunction()

# Each row: the environment, settings split by spaces ("-" for none).
set(rows "-" "QT_QPA_PLATFORM=" "QT_QPA_PLATFORM=xcb WAYLAND_DISPLAY=wayland-0"
         "QT_QPA_PLATFORM=wayland:option DISPLAY=:0")
foreach(row IN LISTS rows)
  string(REPLACE " " ";" settings "${row}")
  list(REMOVE_ITEM settings "-")
  run_window(2 ${settings})
  foreach(text "needs a desktop session" "xvfb-run skorvane" "skorvane-scan PATH")
    string(FIND "${err}" "${text}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "with ${row}: the message lacks \"${text}\":\n${err}")
    endif()
  endforeach()
endforeach()

file(REMOVE_RECURSE "${SCRATCH}")
run_window(0 QT_QPA_PLATFORM=offscreen "SKORVANE_SCREENSHOT_DIR=${SCRATCH}")
file(GLOB pictures "${SCRATCH}/*.png")
list(LENGTH pictures count)
# The four pages, the scan page during the scan and the save dialog (the samples all read well:
# no failure box).
if(NOT count EQUAL 6)
  message(FATAL_ERROR "offscreen: ${count} pictures saved, expected 6\n${err}")
endif()
