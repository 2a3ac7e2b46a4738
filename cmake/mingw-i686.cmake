# Cross build for 32-bit Windows with mingw-w64: the filter as a PE32 DLL, the
# kernel and fax stand-ins as DLLs and a console test host.
#
# The posix thread model is used because the kernel stand-in's test support
# takes std::mutex; everything is linked statically (-static) so that no
# winpthread or libstdc++ DLL appears among the imports.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(IRAST_MINGW_PREFIX i686-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${IRAST_MINGW_PREFIX}-gcc-posix ${IRAST_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${IRAST_MINGW_PREFIX}-g++-posix ${IRAST_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${IRAST_MINGW_PREFIX}-windres)
find_program(IRAST_DLLTOOL NAMES ${IRAST_MINGW_PREFIX}-dlltool REQUIRED)
find_program(IRAST_OBJDUMP NAMES ${IRAST_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${IRAST_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
