# Everything made from the one list of exports, src/api/exports.list (whose
# header says how to add one), into <build>/exports/:
#   exports.def             the module's .def: names, ordinals, and the
#                           functions behind them
#   import_library.def      the .def of the import library, with the names
#                           that hosts call
#   module_export_list.h    ORVANTHEL_EXPORT(name, ordinal, argument bytes)
#                           for each export, for the tests' export table
# The architecture and the toolchain say how a line of each .def reads
# (ORVANTHEL_MODULE_DEF_LINE, ORVANTHEL_IMPORT_DEF_LINE: <name>, <ordinal> and
# <bytes> stand for an export's fields). Sets ORVANTHEL_EXPORTS_DEF,
# ORVANTHEL_IMPORT_LIBRARY_DEF, ORVANTHEL_EXPORT_LIST_DIR and
# ORVANTHEL_EXPORTS_JSON (the list as a JSON array, for module.json).
set(orvanthel_export_list ${PROJECT_SOURCE_DIR}/src/api/exports.list)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                                        ${orvanthel_export_list})
set(ORVANTHEL_EXPORT_LIST_DIR ${PROJECT_BINARY_DIR}/exports)
set(ORVANTHEL_EXPORTS_DEF ${ORVANTHEL_EXPORT_LIST_DIR}/exports.def)
set(ORVANTHEL_IMPORT_LIBRARY_DEF ${ORVANTHEL_EXPORT_LIST_DIR}/import_library.def)

# Written only when the text changes, so that a reconfigure relinks nothing.
function(orvanthel_write_if_changed path text)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${path} "${text}")
endfunction()

function(orvanthel_def_line template name ordinal bytes out)
  string(REPLACE "<name>" "${name}" line "${template}")
  string(REPLACE "<ordinal>" "${ordinal}" line "${line}")
  string(REPLACE "<bytes>" "${bytes}" line "${line}")
  set(${out} "  ${line}\n" PARENT_SCOPE)
endfunction()

function(orvanthel_make_export_files)
  set(made_from "made by CMake from src/api/exports.list (cmake/exports.cmake): edit that list")
  set(library "LIBRARY \"${ORVANTHEL_MODULE_NAME}.dll\"\nEXPORTS\n")
  set(module_def "; The module's exports, ${made_from}.\n${library}")
  set(import_def "; The import library's names, ${made_from}.\n${library}")
  set(export_list "// The module's exports, ${made_from}.\n")
  set(ORVANTHEL_EXPORTS_JSON "")
  set(last_ordinal 0)
  file(STRINGS ${orvanthel_export_list} lines REGEX "^[ \t]*[^# \t]")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)[ \t]+([0-9]+)[ \t]+([0-9]+)[ \t]*$")
      message(FATAL_ERROR "src/api/exports.list: not a line of name, ordinal and bytes: '${line}'")
    endif()
    set(name ${CMAKE_MATCH_1})
    set(ordinal ${CMAKE_MATCH_2})
    set(bytes ${CMAKE_MATCH_3})
    # Rising ordinals, so that each is given once; one left out is held for an
    # export being made elsewhere, and the tests check that nothing is there.
    if(NOT ordinal GREATER last_ordinal)
      message(FATAL_ERROR "src/api/exports.list: ${name} has ordinal ${ordinal}, which does not "
                          "follow ${last_ordinal}")
    endif()
    math(EXPR remainder "${bytes} % 4")
    if(NOT remainder EQUAL 0)
      message(FATAL_ERROR "src/api/exports.list: ${name} takes ${bytes} bytes, not a multiple of 4")
    endif()
    set(last_ordinal ${ordinal})
    orvanthel_def_line("${ORVANTHEL_MODULE_DEF_LINE}" ${name} ${ordinal} ${bytes} def_line)
    string(APPEND module_def "${def_line}")
    orvanthel_def_line("${ORVANTHEL_IMPORT_DEF_LINE}" ${name} ${ordinal} ${bytes} def_line)
    string(APPEND import_def "${def_line}")
    string(APPEND export_list "ORVANTHEL_EXPORT(${name}, ${ordinal}, ${bytes})\n")
    if(ORVANTHEL_EXPORTS_JSON)
      string(APPEND ORVANTHEL_EXPORTS_JSON ",\n")
    endif()
    string(APPEND ORVANTHEL_EXPORTS_JSON
           "    {\"name\": \"${name}\", \"ordinal\": ${ordinal}, \"argument_bytes\": ${bytes}}")
  endforeach()
  if(last_ordinal EQUAL 0)
    message(FATAL_ERROR "src/api/exports.list names no export")
  endif()
  set(ORVANTHEL_EXPORTS_JSON "[\n${ORVANTHEL_EXPORTS_JSON}\n  ]" PARENT_SCOPE)

  orvanthel_write_if_changed(${ORVANTHEL_EXPORTS_DEF} "${module_def}")
  orvanthel_write_if_changed(${ORVANTHEL_IMPORT_LIBRARY_DEF} "${import_def}")
  orvanthel_write_if_changed(${ORVANTHEL_EXPORT_LIST_DIR}/module_export_list.h "${export_list}")
endfunction()
orvanthel_make_export_files()
