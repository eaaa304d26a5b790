# The modules under test. Every tree's hosts test the tree's own module; the
# trees named in ORVANTHEL_MODULES_UNDER_TEST (configured before this one:
# each describes its module in its module.json) have their modules put
# through the same module tests by this tree's hosts, where they are built,
# without copying anything between trees. A module of another tree gets
# every module test that is not slow, under the name
# <toolchain>_module_<test> and with the label <toolchain>-module.
set(ORVANTHEL_MODULES_UNDER_TEST "" CACHE STRING
    "Build trees of this architecture whose modules this tree's hosts test besides its own")

# ORVANTHEL_TEST_MODULES: own, then the toolchain of each other tree's
# module; for each, ORVANTHEL_TEST_MODULE_<id>_DLL, _LIB (import library),
# _PDB (empty without one), _HANDLER (the report process's executable of the
# same tree) and _FOLDER (where its tests work, relative to
# the folder that defines them).
set(ORVANTHEL_TEST_MODULES own)
set(ORVANTHEL_TEST_MODULE_own_DLL $<TARGET_FILE:orvanthel_module>)
set(ORVANTHEL_TEST_MODULE_own_LIB ${ORVANTHEL_IMPORT_LIBRARY})
set(ORVANTHEL_TEST_MODULE_own_HANDLER $<TARGET_FILE:orvanthel_handler>)
get_target_property(ORVANTHEL_TEST_MODULE_own_PDB orvanthel_module ORVANTHEL_PDB)
if(NOT ORVANTHEL_TEST_MODULE_own_PDB)
  set(ORVANTHEL_TEST_MODULE_own_PDB "")
endif()
set(ORVANTHEL_TEST_MODULE_own_FOLDER .)
# What the tree's Windows programs read or load: the tree, and the folder of
# each other module.
set(ORVANTHEL_WINE_MOUNTS ${CMAKE_BINARY_DIR})

foreach(tree IN LISTS ORVANTHEL_MODULES_UNDER_TEST)
  get_filename_component(tree ${tree} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
  set(description ${tree}/module.json)
  if(NOT EXISTS ${description})
    message(FATAL_ERROR "ORVANTHEL_MODULES_UNDER_TEST names ${tree}, which holds no module.json: "
                        "configure that tree first (cmake --preset <its preset>), or leave it "
                        "out (-DORVANTHEL_MODULES_UNDER_TEST=)")
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                                          ${description})
  file(READ ${description} json)
  string(JSON id GET "${json}" toolchain)
  string(JSON arch GET "${json}" arch)
  if(NOT arch STREQUAL ORVANTHEL_ARCH)
    message(FATAL_ERROR "${tree} builds an ${arch} module; this tree's hosts are ${ORVANTHEL_ARCH}")
  endif()
  if(id IN_LIST ORVANTHEL_TEST_MODULES)
    message(FATAL_ERROR "ORVANTHEL_MODULES_UNDER_TEST names two ${id} modules")
  endif()
  list(APPEND ORVANTHEL_TEST_MODULES ${id})
  string(JSON ORVANTHEL_TEST_MODULE_${id}_DLL GET "${json}" module)
  string(JSON ORVANTHEL_TEST_MODULE_${id}_LIB GET "${json}" import_library)
  string(JSON ORVANTHEL_TEST_MODULE_${id}_PDB GET "${json}" pdb)
  string(JSON ORVANTHEL_TEST_MODULE_${id}_HANDLER GET "${json}" handler)
  set(ORVANTHEL_TEST_MODULE_${id}_FOLDER ${id}-module)
  get_filename_component(folder ${ORVANTHEL_TEST_MODULE_${id}_DLL} DIRECTORY)
  list(APPEND ORVANTHEL_WINE_MOUNTS ${folder})
endforeach()

# orvanthel_add_module_test(MODULE id NAME name LABELS label... ...): the
# test `name` (its name for the tree's own module) of the module `id`, with
# the rest as orvanthel_add_test takes it.
function(orvanthel_add_module_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "MODULE;NAME" "LABELS")
  if(arg_MODULE STREQUAL "own")
    set(name ${arg_NAME})
    set(labels module ${arg_LABELS})
  elseif("slow" IN_LIST arg_LABELS)
    return()
  else()
    string(REGEX REPLACE "^module_" "" name ${arg_NAME})
    set(name ${arg_MODULE}_module_${name})
    set(labels module ${arg_MODULE}-module ${arg_LABELS})
  endif()
  orvanthel_add_test(${name} LABELS ${labels} ${arg_UNPARSED_ARGUMENTS})
endfunction()
