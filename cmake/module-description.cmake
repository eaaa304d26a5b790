# <build>/module.json: the module that this tree builds, as the tests, the
# tools and other trees read it (tests/tools/module_identity.py): its name
# and version, the toolchain and architecture, where the module, the report
# process's handler, its import library and its PDB are, and the list of
# exports. Another tree's hosts test this module through it
# (ORVANTHEL_MODULES_UNDER_TEST).
if(MSVC)
  set(orvanthel_toolchain msvc)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(orvanthel_toolchain clang)
else()
  set(orvanthel_toolchain gcc)
endif()
get_target_property(orvanthel_module_pdb orvanthel_module ORVANTHEL_PDB)
if(NOT orvanthel_module_pdb)
  set(orvanthel_module_pdb "")
endif()
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/module.json CONTENT "{
  \"name\": \"${ORVANTHEL_MODULE_NAME}\",
  \"version\": \"${PROJECT_VERSION}\",
  \"toolchain\": \"${orvanthel_toolchain}\",
  \"arch\": \"${ORVANTHEL_ARCH}\",
  \"module\": \"$<TARGET_FILE:orvanthel_module>\",
  \"handler\": \"$<TARGET_FILE:orvanthel_handler>\",
  \"import_library\": \"${ORVANTHEL_IMPORT_LIBRARY}\",
  \"pdb\": \"${orvanthel_module_pdb}\",
  \"exports\": ${ORVANTHEL_EXPORTS_JSON}
}
")
