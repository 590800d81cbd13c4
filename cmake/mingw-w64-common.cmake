# Shared part of the mingw-w64 toolchain files; CNET_MINGW_TRIPLE names the
# target. The posix thread model is used where Debian has it: GCC 12's win32
# model has no std::thread or std::mutex, which the host and the tools use.
# The driver builds with either (its thread_local state is plain data).
foreach(tool gcc g++)
  if(EXISTS /usr/bin/${CNET_MINGW_TRIPLE}-${tool}-posix)
    set(cnet_${tool} ${CNET_MINGW_TRIPLE}-${tool}-posix)
  else()
    set(cnet_${tool} ${CNET_MINGW_TRIPLE}-${tool})
  endif()
endforeach()
set(CMAKE_C_COMPILER ${cnet_gcc})
set(CMAKE_CXX_COMPILER ${cnet_g++})
set(CMAKE_RC_COMPILER ${CNET_MINGW_TRIPLE}-windres)
# Appended, so that a build may add roots of its own (an unpacked package).
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${CNET_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Asio, CLI11, fmt (used header-only) and nlohmann/json are platform-neutral
# headers, but Debian installs them in /usr/include, which a cross compiler
# must not search (glibc's headers live there too). A folder of links to
# just those is searched instead.
set(cnet_headers ${CMAKE_BINARY_DIR}/mingw-shared-headers)
foreach(header asio.hpp asio CLI fmt nlohmann)
  if(EXISTS /usr/include/${header} AND NOT EXISTS ${cnet_headers}/${header})
    file(MAKE_DIRECTORY ${cnet_headers})
    file(CREATE_LINK /usr/include/${header} ${cnet_headers}/${header} SYMBOLIC)
  endif()
endforeach()
set(CMAKE_CXX_FLAGS_INIT "-isystem ${cnet_headers}")
# CLI11's own package file would add /usr/include; this one names the
# target and lets the folder above serve its headers.
set(CLI11_DIR ${cnet_headers}/cmake)
if(NOT EXISTS ${CLI11_DIR}/CLI11Config.cmake)
  file(WRITE ${CLI11_DIR}/CLI11Config.cmake
       "if(NOT TARGET CLI11::CLI11)\n  add_library(CLI11::CLI11 INTERFACE IMPORTED)\nendif()\n")
endif()

# Programs carry the MinGW runtime (libgcc, libstdc++, winpthread) inside,
# so that cnet.exe and cnet-sim.exe run with nothing beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
