# The core and its tests for s390x Linux (IBM Z: 64-bit, big-endian): clang with Debian's
# cross libraries (libc6-dev-, libstdc++-12-dev-, libgcc-12-dev-s390x-cross and
# binutils-s390x-linux-gnu), run under qemu-user. Executables are static, so
# qemu needs no library path.
#   cmake -S . -B build-cross-s390x -G Ninja -DIRAST_CORE_ONLY=ON \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET s390x-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET s390x-linux-gnu)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x)

# Headers and libraries of the target only, never the host's amd64 ones;
# programs (qemu, the binutils clang calls) are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
