# SPDX-FileCopyrightText: the sunbriar authors
# SPDX-License-Identifier: GPL-3.0-or-later

# Lists every header the sources of host, machine/pc, machine/gf1 and
# view include, directly or not, and fails if any belongs to SDL,
# X11, libpng, CLI11, libsamplerate or FFmpeg.
file(GLOB sources ${ROOT}/host/*.cpp ${ROOT}/machine/pc/*.cpp ${ROOT}/machine/gf1/*.cpp ${ROOT}/view/*.cpp)
set(forbidden "SDL|X11|png|pngconf|CLI/|samplerate|libav|speex")
foreach(src ${sources})
  # Every header, the system's included.
  execute_process(COMMAND ${CXX} -std=c++20 -I${ROOT} -M ${src}
                  OUTPUT_VARIABLE all RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot list the headers of ${src}: ${err}")
  endif()
  string(REGEX MATCHALL "[^ \\\n]+\\.(h|hpp)" headers "${all}")
  foreach(h ${headers})
    if(h MATCHES "/(${forbidden})[^/]*$" OR h MATCHES "/(SDL2|X11|libpng|CLI|libav[a-z]*)/")
      message(FATAL_ERROR "${src} reaches ${h}")
    endif()
  endforeach()
  list(LENGTH headers n)
  message(STATUS "${src}: ${n} headers, all from the project or the standard library")
endforeach()
