# The Visual Studio stand-in for a Win32 (x86) build: see clang-cl.cmake.
set(CMAKE_SYSTEM_PROCESSOR X86)
set(ORVANTHEL_MSVC_TARGET i686-pc-windows-msvc)
set(ORVANTHEL_MINGW_TRIPLE i686-w64-mingw32)
set(ORVANTHEL_MSVC_ARCH_MACRO _X86_)
include(${CMAKE_CURRENT_LIST_DIR}/clang-cl.cmake)
