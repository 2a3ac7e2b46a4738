# The sources of the core and of the filter (the host adapter), named once for
# every build that compiles them: the Linux libraries, the Windows DLL and the
# fuzzers' instrumented copies.
get_filename_component(IRAST_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

set(IRAST_CORE_SOURCES
  ${IRAST_SOURCE_ROOT}/core/header.cpp
  ${IRAST_SOURCE_ROOT}/core/run_length/decoder.cpp
  ${IRAST_SOURCE_ROOT}/core/run_length/encoder.cpp
  ${IRAST_SOURCE_ROOT}/core/status.cpp
  ${IRAST_SOURCE_ROOT}/core/raster/adaptive.cpp
  ${IRAST_SOURCE_ROOT}/core/raster/colour_runs.cpp
  ${IRAST_SOURCE_ROOT}/core/raster/uncompressed.cpp
  ${IRAST_SOURCE_ROOT}/core/tiles/assembly.cpp
  ${IRAST_SOURCE_ROOT}/core/tiles/directory.cpp
  ${IRAST_SOURCE_ROOT}/core/group4/decoder.cpp
  ${IRAST_SOURCE_ROOT}/core/group4/encoder.cpp
  ${IRAST_SOURCE_ROOT}/core/group4/lines.cpp
  ${IRAST_SOURCE_ROOT}/core/raster/adaptive_encoder.cpp)

set(IRAST_FILTER_SOURCES
  ${IRAST_SOURCE_ROOT}/filter/dll_main.cpp
  ${IRAST_SOURCE_ROOT}/filter/info.cpp
  ${IRAST_SOURCE_ROOT}/filter/format/header.cpp
  ${IRAST_SOURCE_ROOT}/filter/load/decoder.cpp
  ${IRAST_SOURCE_ROOT}/filter/load/group4_loader.cpp
  ${IRAST_SOURCE_ROOT}/filter/load/load_driver.cpp
  ${IRAST_SOURCE_ROOT}/filter/load/row_delivery.cpp
  ${IRAST_SOURCE_ROOT}/filter/save/run_length_writer.cpp
  ${IRAST_SOURCE_ROOT}/filter/save/save_driver.cpp)
