# What the toolchain files of the core's cross builds share: clang for the
# target IRAST_CROSS_TRIPLE against Debian's cross sysroot in
# /usr/IRAST_CROSS_TRIPLE, static executables run under IRAST_CROSS_EMULATOR,
# so that qemu needs no library path. The including file sets the processor
# and those two variables.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${IRAST_CROSS_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${IRAST_CROSS_TRIPLE})

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR ${IRAST_CROSS_EMULATOR})

# Headers and libraries of the target only, never the host's amd64 ones;
# programs (qemu, the binutils clang calls) are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${IRAST_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
