# The MSVC-style toolchain (Visual Studio, or clang-cl with lld-link): the
# same module, with that toolchain's spelling of our flags. No C runtime
# (/NODEFAULTLIB, /GS- for the security cookie it would need, no exceptions,
# no RTTI, no guarded statics), our entry point, the .def lines of the
# architecture. The librarian writes the import library.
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
set(ORVANTHEL_HANDLER_ENTRY_POINT HandlerEntryPoint)
# MSVC takes #pragma function in the file; clang-cl also needs its loop
# idioms off (/Oi-), and then calls the pragma pointless.
set(ORVANTHEL_MEMORY_ROUTINES_FLAGS /Oi- $<$<CXX_COMPILER_ID:Clang>:-Wno-ignored-pragma-intrinsic>)
set(ORVANTHEL_MODULE_LINK_FLAGS /NODEFAULTLIB /ENTRY:${ORVANTHEL_ENTRY_POINT} /DYNAMICBASE
    /NXCOMPAT /WX /MANIFEST:NO /DEBUG /OPT:REF /OPT:ICF /PDBALTPATH:%_PDB% /Brepro)
# The handler: the same, as a windowless executable.
set(ORVANTHEL_HANDLER_LINK_FLAGS /NODEFAULTLIB /ENTRY:${ORVANTHEL_HANDLER_ENTRY_POINT}
    /SUBSYSTEM:WINDOWS /DYNAMICBASE /NXCOMPAT /WX /MANIFEST:NO /OPT:REF /OPT:ICF /Brepro)
if(ORVANTHEL_ARCH STREQUAL "x86")
  # MSVC-style linkers take the internal names as the compiler decorates
  # them, a leading underscore and the bytes of the arguments; the exported
  # names stay undecorated. The librarian (lib /DEF) gives hosts the
  # decorated symbols on the left, imported under the undecorated exports on
  # the right.
  set(ORVANTHEL_MODULE_DEF_LINE "<name> = _<name>@<bytes> @<ordinal>")
  set(ORVANTHEL_IMPORT_DEF_LINE "_<name>@<bytes> == <name> @<ordinal>")
  set(ORVANTHEL_MSVC_MACHINE X86)
  list(APPEND ORVANTHEL_MODULE_LINK_FLAGS /SAFESEH)
  list(APPEND ORVANTHEL_HANDLER_LINK_FLAGS /SAFESEH)
else()
  set(ORVANTHEL_MSVC_MACHINE X64)
endif()
