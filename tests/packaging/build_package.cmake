# SPDX-FileCopyrightText: the sunbriar authors
# SPDX-License-Identifier: GPL-3.0-or-later

# Makes the Debian package for the package tests, afresh:
#   cmake -DCPACK=... -DBUILD=dir -DPACKAGE_DIR=dir -DPAGE=file -P build_package.cmake
file(REMOVE_RECURSE ${PACKAGE_DIR})
if(NOT EXISTS ${PAGE})
  if(DEFINED ENV{SUNBRIAR_PACKAGE_NEEDS_PAGE})
    message(FATAL_ERROR "the web page ${PAGE} is not built (scripts/web builds it)")
  endif()
  message("skipped: the package needs the web page, and ${PAGE} is not built (scripts/web builds it)")
  return()
endif()
# CPack's install writes the build's install_manifest.txt, which lists what
# the user's own last install put where (to uninstall it): it is kept.
set(manifest ${BUILD}/install_manifest.txt)
if(EXISTS ${manifest})
  file(RENAME ${manifest} ${manifest}.kept)
endif()
execute_process(COMMAND ${CPACK} -G DEB --config ${BUILD}/CPackConfig.cmake
  WORKING_DIRECTORY ${BUILD} RESULT_VARIABLE rc)
file(REMOVE ${manifest})
if(EXISTS ${manifest}.kept)
  file(RENAME ${manifest}.kept ${manifest})
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${rc}")
endif()
