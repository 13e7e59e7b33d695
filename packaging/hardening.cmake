# SPDX-FileCopyrightText: the sunbriar authors
# SPDX-License-Identifier: GPL-3.0-or-later

# Debian's hardening of the host's programs, as its own packages are built:
# the compiler and linker flags dpkg-buildflags gives with every hardening
# feature on (the stack protector, fortified C library functions, format
# checks, relocations read-only and bound at start), and control-flow
# protection on x86, which newer dpkg gives too. A DEB_BUILD_MAINT_OPTIONS in the environment
# (a Debian package's build) is taken as it is. The DOS program has flags of
# its own (frontends/dos), and the sanitizers' builds go without: what they
# check is the code, not what is shipped.
option(SUNBRIAR_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ON)
if(NOT SUNBRIAR_HARDENING OR EMSCRIPTEN OR SUNBRIAR_SANITIZE OR SUNBRIAR_TSAN)
  return()
endif()
find_program(SUNBRIAR_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT SUNBRIAR_DPKG_BUILDFLAGS)
  message(STATUS "dpkg-buildflags not found (Debian's dpkg-dev): building without its hardening flags")
  return()
endif()
if(DEFINED ENV{DEB_BUILD_MAINT_OPTIONS})
  set(maint_options "$ENV{DEB_BUILD_MAINT_OPTIONS}")
else()
  set(maint_options hardening=+all)
endif()
foreach(variable CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=${maint_options}
            ${SUNBRIAR_DPKG_BUILDFLAGS} --get ${variable}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  # The build type's own optimisation and debug flags stay, and so do the
  # paths in the debug information, where a debugger finds the sources.
  list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*|ffile-prefix-map=.*)$")
  set(hardening_${variable} ${flags})
endforeach()
add_compile_options(${hardening_CPPFLAGS} ${hardening_CXXFLAGS})
add_link_options(${hardening_LDFLAGS})
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-fcf-protection=full SUNBRIAR_HAS_CF_PROTECTION)
if(SUNBRIAR_HAS_CF_PROTECTION AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|i.86")
  add_compile_options(-fcf-protection=full)
endif()
