# Cross toolchain: 64-bit Windows through clang and lld, with mingw-w64's
# headers, libraries and posix-thread libstdc++.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ORVANTHEL_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/clang-mingw.cmake)
