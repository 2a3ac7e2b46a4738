# The Windows checks of the main (Linux) build, included at the end of
# tests/filter/CMakeLists.txt. Where the mingw-w64 cross toolchain is present, the
# win/ project is built beside the Linux build (build/windows/bin) and the
# windows_test executable learns where it is; where Wine is present too, a Wine
# prefix is made once per build tree (build/wine-prefix) for the tests that run
# the DLL. Without them windows_test still builds and its tests skip.
#
# Run as a script (cmake -P) it creates the Wine prefix: that step may fail on a
# machine without a working Wine, which must not fail the build.
if(CMAKE_SCRIPT_MODE_FILE)
  # -D WINEBOOT=... -D WINESERVER=... -D PREFIX=... -D STAMP=...
  set(ENV{WINEPREFIX} ${PREFIX})
  set(ENV{WINEDEBUG} -all)
  set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")  # no Mono or Gecko installer
  unset(ENV{DISPLAY})
  execute_process(COMMAND ${WINEBOOT} -i RESULT_VARIABLE boot OUTPUT_QUIET ERROR_QUIET TIMEOUT 240)
  if(WINESERVER)
    execute_process(COMMAND ${WINESERVER} -w OUTPUT_QUIET ERROR_QUIET TIMEOUT 120)
  endif()
  if(NOT boot EQUAL 0 OR NOT EXISTS ${PREFIX}/system.reg)
    # The tests try once more themselves, and skip if Wine still cannot start.
    message(WARNING "wineboot failed (${boot}); the Windows tests will try again")
  endif()
  file(TOUCH ${STAMP})
  return()
endif()

if(NOT TARGET windows_test)
  return()
endif()

# The session code the Windows test host runs, for the Linux side of the comparison.
target_sources(windows_test PRIVATE ${PROJECT_SOURCE_DIR}/win/host_session.cpp)

option(IRAST_WINDOWS_TESTS "Cross-build the Windows DLL and test it (needs mingw-w64; Wine to run it)" ON)
if(NOT IRAST_WINDOWS_TESTS)
  message(STATUS "irast: IRAST_WINDOWS_TESTS is off; the Windows DLL tests will skip")
  return()
endif()

find_program(IRAST_MINGW_CXX NAMES i686-w64-mingw32-g++-posix i686-w64-mingw32-g++)
find_program(IRAST_MINGW_DLLTOOL NAMES i686-w64-mingw32-dlltool)
find_program(IRAST_MINGW_OBJDUMP NAMES i686-w64-mingw32-objdump)
find_program(IRAST_WINE NAMES wine)
find_program(IRAST_WINEBOOT NAMES wineboot)
find_program(IRAST_WINESERVER NAMES wineserver)

if(NOT IRAST_MINGW_CXX OR NOT IRAST_MINGW_DLLTOOL OR NOT IRAST_MINGW_OBJDUMP)
  message(STATUS "irast: no mingw-w64 i686 toolchain; the Windows DLL tests will skip")
  return()
endif()

include(ExternalProject)
set(IRAST_WINDOWS_DIR ${PROJECT_BINARY_DIR}/windows)
ExternalProject_Add(irast_windows
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/win
  BINARY_DIR ${IRAST_WINDOWS_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-i686.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS
    ${IRAST_WINDOWS_DIR}/bin/irast.dll
    ${IRAST_WINDOWS_DIR}/bin/irast_kernel.dll
    ${IRAST_WINDOWS_DIR}/bin/irast_fax.dll
    ${IRAST_WINDOWS_DIR}/bin/irast_test_host.exe)
add_dependencies(windows_test irast_windows)
target_compile_definitions(windows_test PRIVATE
  IRAST_WINDOWS_BIN="${IRAST_WINDOWS_DIR}/bin"
  IRAST_OBJDUMP="${IRAST_MINGW_OBJDUMP}")

if(NOT IRAST_WINE OR NOT IRAST_WINEBOOT)
  message(STATUS "irast: no Wine; the Windows tests that run the DLL will skip")
  return()
endif()

set(IRAST_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
set(IRAST_WINE_STAMP ${IRAST_WINE_PREFIX}/.irast-ready)
add_custom_command(OUTPUT ${IRAST_WINE_STAMP}
  COMMAND ${CMAKE_COMMAND} -DWINEBOOT=${IRAST_WINEBOOT} -DWINESERVER=${IRAST_WINESERVER}
    -DPREFIX=${IRAST_WINE_PREFIX} -DSTAMP=${IRAST_WINE_STAMP}
    -P ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Creating the Wine prefix for the Windows tests (once per build tree)"
  VERBATIM)
add_custom_target(irast_wine_prefix DEPENDS ${IRAST_WINE_STAMP})
add_dependencies(windows_test irast_wine_prefix)
target_compile_definitions(windows_test PRIVATE
  IRAST_WINE="${IRAST_WINE}"
  IRAST_WINESERVER="${IRAST_WINESERVER}"
  IRAST_WINE_PREFIX="${IRAST_WINE_PREFIX}")
