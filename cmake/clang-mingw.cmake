# Shared by clang-i686.cmake and clang-x86_64.cmake: clang and lld for a
# MinGW target, with the GNU binutils of that target where CMake would
# otherwise pick LLVM tools that behave differently. The including file sets
# ORVANTHEL_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_C_COMPILER_TARGET ${ORVANTHEL_MINGW_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${ORVANTHEL_MINGW_TRIPLE})
set(CMAKE_RC_COMPILER ${ORVANTHEL_MINGW_TRIPLE}-windres)
# llvm-dlltool without -m silently writes an x86-64 library, and our module
# test reads GNU objdump's output; the import library we ship is made by
# llvm-dlltool with the machine given (ORVANTHEL_LLVM_DLLTOOL).
set(CMAKE_DLLTOOL ${ORVANTHEL_MINGW_TRIPLE}-dlltool)
set(CMAKE_OBJDUMP ${ORVANTHEL_MINGW_TRIPLE}-objdump)
set(ORVANTHEL_LLVM_DLLTOOL llvm-dlltool-19)

# clang takes the first GCC installation it finds for MinGW, the win32-thread
# flavour on Debian, and ignores --gcc-install-dir there. GoogleTest needs the
# posix-thread libstdc++, so clang gets a sysroot of links that holds only
# that one.
if(NOT ORVANTHEL_CLANG_SYSROOT)
  set(ORVANTHEL_CLANG_SYSROOT ${CMAKE_BINARY_DIR}/clang-sysroot)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVANTHEL_CLANG_SYSROOT)
set(_gcc_links ${ORVANTHEL_CLANG_SYSROOT}/lib/gcc/${ORVANTHEL_MINGW_TRIPLE})
file(GLOB _gcc_posix LIST_DIRECTORIES true /usr/lib/gcc/${ORVANTHEL_MINGW_TRIPLE}/*-posix)
if(NOT _gcc_posix)
  message(FATAL_ERROR "no posix-thread GCC for ${ORVANTHEL_MINGW_TRIPLE} under /usr/lib/gcc")
endif()
list(SORT _gcc_posix COMPARE NATURAL)
list(GET _gcc_posix -1 _gcc_posix)
get_filename_component(_gcc_version ${_gcc_posix} NAME)
if(NOT EXISTS ${_gcc_links}/${_gcc_version})
  file(MAKE_DIRECTORY ${_gcc_links})
  file(CREATE_LINK ${_gcc_posix} ${_gcc_links}/${_gcc_version} SYMBOLIC)
  file(CREATE_LINK /usr/${ORVANTHEL_MINGW_TRIPLE}
       ${ORVANTHEL_CLANG_SYSROOT}/${ORVANTHEL_MINGW_TRIPLE} SYMBOLIC)
endif()
set(CMAKE_SYSROOT ${ORVANTHEL_CLANG_SYSROOT})

# GCC's posix flavour links winpthreads on its own; clang needs -pthread for
# the static test hosts.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -pthread")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-fuse-ld=lld")

set(CMAKE_FIND_ROOT_PATH /usr/${ORVANTHEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
