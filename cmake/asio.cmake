# cnet::asio, the one way every target takes standalone Asio (header only).
#
# ASIO_DISABLE_STD_ALIGNED_ALLOC: otherwise asio takes handler memory with
# operator new or aligned_alloc depending on whether a standard header came
# before <asio.hpp> in a file, and may free it the other way in another.
add_library(cnet_asio INTERFACE)
add_library(cnet::asio ALIAS cnet_asio)
target_compile_definitions(cnet_asio INTERFACE ASIO_STANDALONE ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(cnet_asio INTERFACE Threads::Threads)
# GCC's ThreadSanitizer does not model std::atomic_thread_fence, which
# Asio's handlers use, and warns about every use; with -Werror that would
# stop the build.
if(CNET_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(cnet_asio INTERFACE -Wno-tsan)
endif()
# On Windows, Asio's sockets and serial ports use Winsock and its
# extensions; the target is Windows 10 and later (Asio asks for a version).
if(WIN32)
  target_link_libraries(cnet_asio INTERFACE ws2_32 mswsock)
  target_compile_definitions(cnet_asio INTERFACE _WIN32_WINNT=0x0A00)
endif()
