# The Visual Studio stand-in for an x64 build: see clang-cl.cmake.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(ORVANTHEL_MSVC_TARGET x86_64-pc-windows-msvc)
set(ORVANTHEL_MINGW_TRIPLE x86_64-w64-mingw32)
set(ORVANTHEL_MSVC_ARCH_MACRO _AMD64_)
include(${CMAKE_CURRENT_LIST_DIR}/clang-cl.cmake)
