# Quendrix::OrvanthelNative from the release package: the module, import
# library and header for the bitness of the project that finds it (x86 for a
# 32-bit, x64 for a 64-bit build). Linking the target links the import
# library and adds the header's folder; the module is the target's file, to
# be shipped beside the host (with its PDB, for debuggers).
get_filename_component(_orvanthel_root "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_orvanthel_arch x86)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_orvanthel_arch x64)
else()
  set(${CMAKE_FIND_PACKAGE_NAME}_FOUND FALSE)
  set(${CMAKE_FIND_PACKAGE_NAME}_NOT_FOUND_MESSAGE
      "the package holds modules for 32-bit (x86) and 64-bit (x64) Windows hosts; this project's "
      "pointer size (CMAKE_SIZEOF_VOID_P) is '${CMAKE_SIZEOF_VOID_P}': enable C or C++ first")
  unset(_orvanthel_root)
  return()
endif()
if(NOT TARGET Quendrix::OrvanthelNative)
  add_library(Quendrix::OrvanthelNative SHARED IMPORTED)
  set_target_properties(Quendrix::OrvanthelNative PROPERTIES
    IMPORTED_LOCATION "${_orvanthel_root}/${_orvanthel_arch}/bin/Quendrix.Orvanthel.Framework.Native.dll"
    IMPORTED_IMPLIB "${_orvanthel_root}/${_orvanthel_arch}/lib/Quendrix.Orvanthel.Framework.Native.lib"
    INTERFACE_INCLUDE_DIRECTORIES "${_orvanthel_root}/include")
endif()
unset(_orvanthel_arch)
unset(_orvanthel_root)
