# SPDX-FileCopyrightText: the sunbriar authors
# SPDX-License-Identifier: GPL-3.0-or-later

# Makes the menu icons from the intro's own picture: one headless run captures
# its frames, and make_icon draws frame FRAME of them at each size, into
# OUT/SIZExSIZE/sunbriar.png.
#   cmake -DPROGRAM=... -DMAKE_ICON=... -DFRAME=N -DSIZES="64;128" -DOUT=dir -P make_icons.cmake
set(frames ${OUT}/frames)
file(REMOVE_RECURSE ${frames})
execute_process(COMMAND ${PROGRAM} --headless --key-at ${FRAME} --capture ${frames}
  OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the headless run for the icon failed: ${rc}")
endif()
set(padded "0000${FRAME}")
string(LENGTH "${padded}" n)
math(EXPR n "${n} - 5")
string(SUBSTRING "${padded}" ${n} 5 padded)
string(REPLACE "," ";" SIZES "${SIZES}")
foreach(size ${SIZES})
  file(MAKE_DIRECTORY ${OUT}/${size}x${size})
  execute_process(COMMAND ${MAKE_ICON} ${frames}/frame-${padded}.png ${size} ${OUT}/${size}x${size}/sunbriar.png
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "make_icon failed for ${size}x${size}: ${rc}")
  endif()
endforeach()
file(REMOVE_RECURSE ${frames})
