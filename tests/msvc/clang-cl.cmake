# Stand-in for Visual Studio, to test the branch of our CMake project that a
# Visual Studio user takes: clang in its cl mode, lld-link, llvm-rc and
# llvm-lib. There is no Windows SDK and no MSVC C++ library here, so
# mingw-w64's headers stand in for the SDK (in MSVC mode they want a GNU
# version for their own checks and the architecture macro that the SDK's
# headers would set), and shims/ holds the two C++ headers the module uses
# from the C++ library. Included by clang-cl-x86.cmake and clang-cl-x64.cmake,
# which set ORVANTHEL_MSVC_TARGET, ORVANTHEL_MINGW_TRIPLE and
# ORVANTHEL_MSVC_ARCH_MACRO.
set(CMAKE_SYSTEM_NAME Windows)
set(ORVANTHEL_LLVM_BIN /usr/lib/llvm-19/bin)

# The clang driver takes its cl mode from its own name.
if(NOT ORVANTHEL_MSVC_TOOLS)
  set(ORVANTHEL_MSVC_TOOLS ${CMAKE_BINARY_DIR}/msvc-tools)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVANTHEL_MSVC_TOOLS)
if(NOT EXISTS ${ORVANTHEL_MSVC_TOOLS}/clang-cl)
  file(MAKE_DIRECTORY ${ORVANTHEL_MSVC_TOOLS})
  file(CREATE_LINK ${ORVANTHEL_LLVM_BIN}/clang ${ORVANTHEL_MSVC_TOOLS}/clang-cl SYMBOLIC)
endif()
set(CMAKE_C_COMPILER ${ORVANTHEL_MSVC_TOOLS}/clang-cl)
set(CMAKE_CXX_COMPILER ${ORVANTHEL_MSVC_TOOLS}/clang-cl)
set(CMAKE_C_COMPILER_TARGET ${ORVANTHEL_MSVC_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${ORVANTHEL_MSVC_TARGET})
set(CMAKE_LINKER ${ORVANTHEL_LLVM_BIN}/lld-link)
set(CMAKE_AR ${ORVANTHEL_LLVM_BIN}/llvm-lib)
set(CMAKE_RC_COMPILER ${ORVANTHEL_LLVM_BIN}/llvm-rc)
set(CMAKE_MT ${ORVANTHEL_LLVM_BIN}/llvm-mt)

set(_sdk /usr/${ORVANTHEL_MINGW_TRIPLE}/include)
set(CMAKE_C_FLAGS_INIT "/clang:-fgnuc-version=4.2.1 -D${ORVANTHEL_MSVC_ARCH_MACRO} -imsvc ${_sdk}")
set(CMAKE_CXX_FLAGS_INIT
    "${CMAKE_C_FLAGS_INIT} -imsvc ${CMAKE_CURRENT_LIST_DIR}/shims")
set(CMAKE_RC_FLAGS_INIT "-I ${_sdk}")
# No C runtime to link a test program against.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# The SDK's kernel32.lib and dbghelp.lib, made from the names in mingw-w64's
# import libraries by llvm-dlltool, whose libraries /SAFESEH accepts. No
# other SDK library is at hand, so no other is linked by default.
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "")
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "")
set(_sdk_libs ${ORVANTHEL_MSVC_TOOLS}/sdk-lib)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "X86")
  set(_machine i386)
else()
  set(_machine i386:x86-64)
endif()
foreach(_lib kernel32 dbghelp)
  if(NOT EXISTS ${_sdk_libs}/${_lib}.lib)
    file(MAKE_DIRECTORY ${_sdk_libs})
    execute_process(COMMAND ${ORVANTHEL_LLVM_BIN}/llvm-nm --defined-only --just-symbol-name
                            /usr/${ORVANTHEL_MINGW_TRIPLE}/lib/lib${_lib}.a
                    OUTPUT_VARIABLE _symbols ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "__imp_[^\n]+" _imports "${_symbols}")
    list(REMOVE_DUPLICATES _imports)
    set(_def "LIBRARY ${_lib}.dll\nEXPORTS\n")
    foreach(_import ${_imports})
      string(REGEX REPLACE "^__imp_" "" _name "${_import}")
      if(_machine STREQUAL "i386")
        string(REGEX REPLACE "^_" "" _name "${_name}")
      endif()
      string(APPEND _def "  ${_name}\n")
    endforeach()
    file(WRITE ${_sdk_libs}/${_lib}.def "${_def}")
    execute_process(COMMAND ${ORVANTHEL_LLVM_BIN}/llvm-dlltool -m ${_machine} -k
                            -d ${_sdk_libs}/${_lib}.def -l ${_sdk_libs}/${_lib}.lib
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
set(CMAKE_SHARED_LINKER_FLAGS_INIT "/LIBPATH:${_sdk_libs}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "/LIBPATH:${_sdk_libs}")
