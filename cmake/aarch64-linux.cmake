# The core and its tests for aarch64 Linux (64-bit Arm, little-endian): clang with Debian's
# cross libraries (libc6-dev-, libstdc++-12-dev-, libgcc-12-dev-arm64-cross and
# binutils-aarch64-linux-gnu), run under qemu-user. Executables are static, so
# qemu needs no library path.
#   cmake -S . -B build-cross-aarch64 -G Ninja -DIRAST_CORE_ONLY=ON \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(IRAST_CROSS_TRIPLE aarch64-linux-gnu)
set(IRAST_CROSS_EMULATOR qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-common.cmake)
