# libtiff and libpng (with zlib) as the targets that link them: irast_libtiff
# and irast_libpng. Each is the shared library, except in a target whose
# IRAST_STATIC_IMAGE_LIBRARIES property is true, the irast program, which
# links the static archives where the machine has them (and the C++ runtime's,
# cli/CMakeLists.txt): libtiff, its seven codec libraries, libpng, zlib,
# libstdc++ and libgcc_s were twelve of the fifteen libraries it loaded and
# relocated at every start, half of what converting an A4 page cost.
#
# Only a program that holds libtiff alone may link it statically: the GDAL
# plugin lives in a process with GDAL's own libtiff, and the tests hand the
# TIFFs they open to irast's functions, so they keep the shared library.
# libgeotiff, loaded by irast when a GeoTIFF is first met, brings the shared
# libtiff along but never calls it on irast's TIFFs
# (cli/system/geotiff_library.cpp).
#
# Included after find_package(TIFF) and find_package(PNG).

# Sanitized builds keep every library shared (the sanitizers' runtimes
# replace the allocator and libstdc++'s pieces, which a static libstdc++ would
# hold too); the 32-bit x86 configuration too: the host stand-in's libraries,
# linked into irast there, call libtiff themselves.
if(IRAST_SANITIZE OR IRAST_HOST_ADAPTER)
  set(IRAST_STATIC_DEFAULT OFF)
else()
  set(IRAST_STATIC_DEFAULT ON)
endif()
option(IRAST_STATIC_LIBRARIES "Link libtiff with its codec libraries, libpng, zlib and libstdc++ statically into irast"
       ${IRAST_STATIC_DEFAULT})
# A tree first configured without sanitizers keeps the option cached when
# they are turned on: they win.
if(IRAST_SANITIZE AND IRAST_STATIC_LIBRARIES)
  message(STATUS "irast: sanitized, so linked with the shared libraries (IRAST_STATIC_LIBRARIES ignored)")
  set(IRAST_STATIC_LIBRARIES OFF)
endif()

# The static archive of each library that pkg-config's --static list names,
# in its order (each before the libraries it needs); the shared one where
# there is no archive. The C library's own parts stay shared.
function(irast_static_link_list module out)
  set(${out} "" PARENT_SCOPE)
  find_package(PkgConfig QUIET)
  if(NOT PKG_CONFIG_FOUND)
    return()
  endif()
  pkg_check_modules(IRAST_PC_${module} QUIET ${module})
  if(NOT IRAST_PC_${module}_FOUND)
    return()
  endif()
  set(names ${IRAST_PC_${module}_STATIC_LIBRARIES})
  # A library named twice is needed by one that comes after its first place:
  # its last place serves every one before it.
  list(REVERSE names)
  list(REMOVE_DUPLICATES names)
  list(REVERSE names)
  set(items "")
  set(first TRUE)
  foreach(name IN LISTS names)
    if(name MATCHES "^(m|pthread|dl|rt|c)$")
      list(APPEND items ${name})
      continue()
    endif()
    find_library(IRAST_STATIC_${name} NAMES lib${name}.a HINTS ${IRAST_PC_${module}_STATIC_LIBRARY_DIRS})
    if(IRAST_STATIC_${name})
      list(APPEND items ${IRAST_STATIC_${name}})
    elseif(first)
      # Without the module's own archive there is nothing to link statically.
      return()
    else()
      message(STATUS "irast: no static ${name} (lib${name}.a); irast links the shared library")
      list(APPEND items ${name})
    endif()
    set(first FALSE)
  endforeach()
  set(${out} ${items} PARENT_SCOPE)
endfunction()

set(IRAST_STATIC_TIFF "")
set(IRAST_STATIC_PNG "")
if(IRAST_STATIC_LIBRARIES)
  irast_static_link_list(libtiff-4 IRAST_STATIC_TIFF)
  irast_static_link_list(libpng IRAST_STATIC_PNG)
  if(NOT IRAST_STATIC_TIFF)
    message(STATUS "irast: no static libtiff (pkg-config's libtiff-4 and libtiff.a); irast links the shared library")
  endif()
  if(NOT IRAST_STATIC_PNG)
    message(STATUS "irast: no static libpng (pkg-config's libpng and its archive); irast links the shared library")
  endif()
endif()

# For the tests of how irast is linked.
if(IRAST_STATIC_TIFF)
  set(IRAST_OWN_LIBTIFF ON)
else()
  set(IRAST_OWN_LIBTIFF OFF)
endif()
if(IRAST_STATIC_PNG)
  set(IRAST_OWN_LIBPNG ON)
else()
  set(IRAST_OWN_LIBPNG OFF)
endif()

set(static_wanted "$<BOOL:$<TARGET_PROPERTY:IRAST_STATIC_IMAGE_LIBRARIES>>")
add_library(irast_libtiff INTERFACE)
if(IRAST_STATIC_TIFF)
  target_link_libraries(irast_libtiff INTERFACE
    "$<IF:${static_wanted},${IRAST_STATIC_TIFF},TIFF::TIFF>")
  target_include_directories(irast_libtiff INTERFACE $<TARGET_PROPERTY:TIFF::TIFF,INTERFACE_INCLUDE_DIRECTORIES>)
else()
  target_link_libraries(irast_libtiff INTERFACE TIFF::TIFF)
endif()
add_library(irast_libpng INTERFACE)
if(IRAST_STATIC_PNG)
  target_link_libraries(irast_libpng INTERFACE "$<IF:${static_wanted},${IRAST_STATIC_PNG},PNG::PNG>")
  target_include_directories(irast_libpng INTERFACE $<TARGET_PROPERTY:PNG::PNG,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(irast_libpng INTERFACE $<TARGET_PROPERTY:PNG::PNG,INTERFACE_COMPILE_DEFINITIONS>)
else()
  target_link_libraries(irast_libpng INTERFACE PNG::PNG)
endif()
unset(static_wanted)
