# The core and its tests for s390x Linux (IBM Z: 64-bit, big-endian): clang with Debian's
# cross libraries (libc6-dev-, libstdc++-12-dev-, libgcc-12-dev-s390x-cross and
# binutils-s390x-linux-gnu), run under qemu-user. Executables are static, so
# qemu needs no library path.
#   cmake -S . -B build-cross-s390x -G Ninja -DIRAST_CORE_ONLY=ON \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(IRAST_CROSS_TRIPLE s390x-linux-gnu)
set(IRAST_CROSS_EMULATOR qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-common.cmake)
