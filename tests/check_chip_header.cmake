# SPDX-FileCopyrightText: the sunbriar authors
# SPDX-License-Identifier: GPL-3.0-or-later

# Fails if a source outside machine/gf1 includes machine/gf1/chip.h: what
# the card model's own sources share stays theirs, and the others see the
# model through gf1.h alone.
set(folders bench capture frontends host intro machine packaging picture platform player program sound tests view)
set(sources "")
foreach(folder ${folders})
  file(GLOB_RECURSE found RELATIVE ${ROOT} ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  list(APPEND sources ${found})
endforeach()
set(checked 0)
foreach(src ${sources})
  if(src MATCHES "^machine/gf1/" OR src MATCHES "/node_modules/")
    continue()
  endif()
  file(STRINGS ${ROOT}/${src} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]machine/gf1/chip\\.h[>\"]")
  if(includes)
    message(FATAL_ERROR "${src} includes machine/gf1/chip.h, the card model's own header; use machine/gf1/gf1.h")
  endif()
  math(EXPR checked "${checked} + 1")
endforeach()
message(STATUS "${checked} sources outside machine/gf1, none including its own header")
