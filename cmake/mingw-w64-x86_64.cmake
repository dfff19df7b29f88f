# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the posix
# thread model, for std::thread and std::mutex):
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ONDESSA_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ONDESSA_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ONDESSA_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${ONDESSA_MINGW_HOST}-windres)
set(CMAKE_AR ${ONDESSA_MINGW_HOST}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${ONDESSA_MINGW_HOST}-ranlib CACHE FILEPATH "")

# Headers and libraries come from the mingw-w64 tree (and whatever the
# project adds to CMAKE_FIND_ROOT_PATH), programs from the build machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${ONDESSA_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained program: the C and C++ runtimes and winpthread are
# linked in, so no mingw DLL has to travel with it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
