# SPDX-FileCopyrightText: the sunbriar authors
# SPDX-License-Identifier: GPL-3.0-or-later

# Run by CPack on what it has installed (and stripped), before it makes the
# package: takes the compilers' and the C runtime's version strings (the
# .comment section) out of the binaries, as Debian's own packages do.
foreach(binary ${CPACK_SUNBRIAR_BINARIES})
  set(file ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${binary})
  execute_process(COMMAND ${CPACK_SUNBRIAR_OBJCOPY} --remove-section=.comment ${file}
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot take the .comment section out of ${file}: ${err}")
  endif()
endforeach()
