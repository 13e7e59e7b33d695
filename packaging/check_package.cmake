# SPDX-FileCopyrightText: the sunbriar authors
# SPDX-License-Identifier: GPL-3.0-or-later

# Run by CPack on what it has installed, before it makes the package: a
# package always holds the web page, which only scripts/web builds.
set(page ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_SUNBRIAR_PAGE})
if(NOT EXISTS ${page})
  message(FATAL_ERROR "the package needs the web page, and ${CPACK_SUNBRIAR_WEB_PAGE} is not built: "
    "scripts/web builds it (scripts/package builds both)")
endif()
