# Symbols of the module for debuggers: with clang and lld a PDB beside the
# module. The module itself stays stripped of everything else and stores only
# the PDB's file name, so WinDbg and Visual Studio look for it beside the
# module (or on their symbol path) wherever it was built. No time stamps, in
# the module or the PDB: two builds of one commit are the same bytes.
# GCC writes no PDB; its module is stripped as before. MSVC-style linkers
# write one of their own. The PDB's GUID and age (the debug directory's
# CodeView record) go into .rdata, as an MSVC-style link puts them, rather
# than into a section of their own that takes a whole 512-byte block of the
# file for 120 bytes.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT MSVC)
  set(ORVANTHEL_MODULE_PDB ${CMAKE_CURRENT_BINARY_DIR}/${ORVANTHEL_MODULE_NAME}.pdb)
  foreach(target orvanthel_pure orvanthel_crash orvanthel_module)
    # Source files by their path in the repository, not on the build machine.
    target_compile_options(${target} PRIVATE -g -gcodeview
                           -fdebug-compilation-dir=. -fdebug-prefix-map=${PROJECT_SOURCE_DIR}/=
                           -gno-codeview-command-line)
  endforeach()
  target_link_options(orvanthel_module PRIVATE -Wl,--pdb=${ORVANTHEL_MODULE_PDB}
                      -Wl,-Xlink=-pdbaltpath:%_PDB% -Wl,-Xlink=-Brepro
                      -Wl,-Xlink=-merge:.buildid=.rdata)
  set_property(TARGET orvanthel_module APPEND PROPERTY ADDITIONAL_CLEAN_FILES
                                                       ${ORVANTHEL_MODULE_PDB})
  # Where the tests and the package find it.
  set_property(TARGET orvanthel_module PROPERTY ORVANTHEL_PDB ${ORVANTHEL_MODULE_PDB})
elseif(MSVC)
  # /DEBUG and /Zi (cmake/msvc.cmake) write it under the module's name.
  # (In a folder of the configuration's name with Visual Studio's generators.)
  set_property(TARGET orvanthel_module PROPERTY ORVANTHEL_PDB $<TARGET_PDB_FILE:orvanthel_module>)
endif()
