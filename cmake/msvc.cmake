# The MSVC-style toolchain (Visual Studio, or clang-cl with lld-link): the
# same module, with that toolchain's spelling of our flags. No C runtime
# (/NODEFAULTLIB, /GS- for the security cookie it would need, no exceptions,
# no RTTI, no guarded statics), our entry point, the .def of the architecture.
# The librarian writes the import library: on x86 from a .def that maps the
# decorated names hosts call to the undecorated exports.
set(ORVANTHEL_WARNINGS /W4 /WX)
set(ORVANTHEL_LIBRARY_FLAGS /GS- /GR- /EHs-c- /Zc:threadSafeInit- /Zi)
# CMake's defaults that would need the C runtime: exceptions, RTTI, and the
# run-time checks of Debug builds.
string(REGEX REPLACE "/EH[a-z]+" "" CMAKE_CXX_FLAGS "${CMAKE_CXX_FLAGS}")
string(REGEX REPLACE "/GR" "" CMAKE_CXX_FLAGS "${CMAKE_CXX_FLAGS}")
foreach(lang C CXX)
  string(REGEX REPLACE "/RTC[1csu]+" "" CMAKE_${lang}_FLAGS_DEBUG "${CMAKE_${lang}_FLAGS_DEBUG}")
endforeach()
set(ORVANTHEL_ENTRY_POINT CrashRecorderEntryPoint)
# MSVC takes #pragma function in the file; clang-cl also needs its loop
# idioms off (/Oi-), and then calls the pragma pointless.
set(ORVANTHEL_MEMORY_ROUTINES_FLAGS /Oi- $<$<CXX_COMPILER_ID:Clang>:-Wno-ignored-pragma-intrinsic>)
set(ORVANTHEL_MODULE_LINK_FLAGS /NODEFAULTLIB /ENTRY:${ORVANTHEL_ENTRY_POINT} /DYNAMICBASE
    /NXCOMPAT /WX /MANIFEST:NO /DEBUG /OPT:REF /OPT:ICF /PDBALTPATH:%_PDB% /Brepro)
if(ORVANTHEL_ARCH STREQUAL "x86")
  set(ORVANTHEL_EXPORTS_DEF api/exports_x86_msvc.def)
  set(ORVANTHEL_IMPORT_LIBRARY_DEF api/import_library_x86_msvc.def)
  set(ORVANTHEL_MSVC_MACHINE X86)
  list(APPEND ORVANTHEL_MODULE_LINK_FLAGS /SAFESEH)
else()
  set(ORVANTHEL_MSVC_MACHINE X64)
endif()
