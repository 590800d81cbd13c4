# Shared part of the mingw-w64 toolchain files; CNET_MINGW_TRIPLE names the
# target. Either of Debian's thread models (win32, posix) builds the driver:
# its thread_local state is plain data, so no thread-exit hooks are needed.
set(CMAKE_C_COMPILER ${CNET_MINGW_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${CNET_MINGW_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${CNET_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${CNET_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
