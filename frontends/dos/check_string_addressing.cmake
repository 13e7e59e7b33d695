# SPDX-FileCopyrightText: the sunbriar authors
# SPDX-License-Identifier: GPL-3.0-or-later

# Fails when a string instruction in the DOS image addresses memory through
# SI or DI rather than ESI or EDI: without the address-size prefix a string
# instruction uses the 16-bit registers and wraps at 64 KB, silently.
#   cmake -DOBJDUMP=... -DIMAGE=file.elf -P check_string_addressing.cmake
execute_process(COMMAND ${OBJDUMP} -d -m i8086 --no-show-raw-insn ${IMAGE}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${IMAGE}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(bad "")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "\t(addr32 )?(rep[nez]* )?(movs|stos|lods|scas|cmps|ins|outs)[bwl]? ")
    math(EXPR count "${count} + 1")
    if(line MATCHES "\\(%[sd]i\\)")
      string(APPEND bad "\n${line}")
    endif()
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "string instructions with 16-bit addresses in ${IMAGE}:${bad}")
endif()
if(count EQUAL 0)
  message(FATAL_ERROR "no string instruction found in ${IMAGE}: the listing is not what this check reads")
endif()
