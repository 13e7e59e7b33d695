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
execute_process(COMMAND ${CPACK} -G DEB --config ${BUILD}/CPackConfig.cmake
  WORKING_DIRECTORY ${BUILD} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${rc}")
endif()
