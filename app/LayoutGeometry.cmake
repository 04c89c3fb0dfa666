# The window's geometry as its layout description gives it, for the tests and benchmarks that
# check or copy it: CAMVIEW_WINDOW_SIZE (width;height, frame included), CAMVIEW_PICTURE_AREA and
# CAMVIEW_BUTTON_AREA (left;top;width;height in the window). include() it in a build; run as a
# script (cmake -P) it prints them a line each, for tests/e2e/lib.sh.
file(READ ${CMAKE_CURRENT_LIST_DIR}/Unit1.json camview_layout)

function(camview_layout_place out object)
  set(place)
  foreach(key Left Top Width Height)
    string(JSON value ERROR_VARIABLE missing GET "${object}" properties ${key})
    if(NOT missing)
      list(APPEND place ${value})
    endif()
  endforeach()
  set(${out} ${place} PARENT_SCOPE)
endfunction()

camview_layout_place(form_place "${camview_layout}")
list(SUBLIST form_place 2 2 CAMVIEW_WINDOW_SIZE)
string(JSON last_control LENGTH "${camview_layout}" controls)
math(EXPR last_control "${last_control} - 1")
foreach(index RANGE ${last_control})
  string(JSON control GET "${camview_layout}" controls ${index})
  string(JSON name GET "${control}" name)
  if(name STREQUAL "Image")
    camview_layout_place(CAMVIEW_PICTURE_AREA "${control}")
  elseif(name STREQUAL "Button1")
    camview_layout_place(CAMVIEW_BUTTON_AREA "${control}")
  endif()
endforeach()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  # X,Y,WxH and WxH, as xdotool and xwininfo say them.
  foreach(part PICTURE_AREA BUTTON_AREA WINDOW_SIZE)
    string(REPLACE ";" "," shown "${CAMVIEW_${part}}")
    string(REGEX REPLACE ",([0-9]+)$" "x\\1" shown "${shown}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${shown}")
  endforeach()
endif()
