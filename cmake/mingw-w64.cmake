# Cross build for 64-bit Windows with Debian's mingw-w64 toolchain.
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The "-posix" compiler is the one built with the winpthreads threading model:
# the plain one has no std::thread, std::mutex or std::jthread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-gcc-ranlib-posix CACHE FILEPATH "")

# Look for libraries and headers only in the cross sysroot, never in the
# build machine's /usr (the header-only libraries come through a staging
# folder of their own, see QuarnoDepsHeaderOnly.cmake); programs still come
# from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained quarno.exe: libstdc++, libgcc, libgomp and winpthreads
# linked in, so Wine (or a bare Windows) needs no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Run the cross-built programs (try_run, tests) under Wine when asked to.
find_program(_wine wine)
if(_wine)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${_wine})
endif()
