# What a host gets from `cmake --install`: the module and the report
# process's handler in bin/<arch>/, the module's import library in
# lib/<arch>/ (arch x86 or x64), the header in include/, and a package config
# so that a CMake host can write
#   find_package(QuendrixOrvanthelNative REQUIRED)
#   target_link_libraries(host PRIVATE Quendrix::OrvanthelNative)
# and find the handler as the imported executable
# Quendrix::OrvanthelNativeHandler.
# Both architectures' trees may install into one prefix; the config picks
# the module that matches the host.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ORVANTHEL_PACKAGE QuendrixOrvanthelNative)
set(ORVANTHEL_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/${ORVANTHEL_PACKAGE})
set(ORVANTHEL_DLL_NAME ${ORVANTHEL_MODULE_NAME}.dll)
set(ORVANTHEL_LIB_NAME ${ORVANTHEL_MODULE_NAME}.lib)
set(ORVANTHEL_HANDLER_EXE_NAME ${ORVANTHEL_HANDLER_NAME}.exe)

# The import library is made by dlltool, not by the linker, so it is not a
# target artifact; orvanthel_native names it.
get_target_property(orvanthel_native_links orvanthel_native INTERFACE_LINK_LIBRARIES)
list(FILTER orvanthel_native_links INCLUDE REGEX "/${ORVANTHEL_LIB_NAME}$")
if(NOT orvanthel_native_links)
  message(FATAL_ERROR "orvanthel_native does not name ${ORVANTHEL_LIB_NAME}")
endif()

# install(TARGETS) would also install the linker's unused import library.
install(PROGRAMS $<TARGET_FILE:orvanthel_module> $<TARGET_FILE:orvanthel_handler>
        DESTINATION ${CMAKE_INSTALL_BINDIR}/${ORVANTHEL_ARCH})
install(FILES ${orvanthel_native_links} DESTINATION ${CMAKE_INSTALL_LIBDIR}/${ORVANTHEL_ARCH})
# The module's PDB, where the toolchain writes one, beside it: where a
# debugger looks first.
get_target_property(orvanthel_pdb orvanthel_module ORVANTHEL_PDB)
if(orvanthel_pdb)
  install(FILES ${orvanthel_pdb} DESTINATION ${CMAKE_INSTALL_BINDIR}/${ORVANTHEL_ARCH})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/include/${ORVANTHEL_PUBLIC_HEADER}
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# Paths in the config are relative to where it is installed, so the prefix
# can be moved.
file(RELATIVE_PATH ORVANTHEL_CONFIG_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${ORVANTHEL_PACKAGE_DIR}
     ${CMAKE_INSTALL_PREFIX})
# The same config whichever architecture installs it.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/${ORVANTHEL_PACKAGE}Config.cmake @ONLY CONTENT [=[
# Quendrix::OrvanthelNative: the crash recorder module for Windows hosts,
# 32-bit (x86) or 64-bit (x64), whichever the host is. Linking it links the
# import library and adds the header's folder; the module itself is the
# target's file, to be shipped beside the host. Quendrix::OrvanthelNativeHandler
# is the report process's handler of the same bitness (SetReportProcessW),
# to be shipped with it.
get_filename_component(_orvanthel_prefix "${CMAKE_CURRENT_LIST_DIR}/@ORVANTHEL_CONFIG_TO_PREFIX@"
                       ABSOLUTE)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_orvanthel_arch x64)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_orvanthel_arch x86)
else()
  set(_orvanthel_arch "")
endif()
set(_orvanthel_dll "${_orvanthel_prefix}/@CMAKE_INSTALL_BINDIR@/${_orvanthel_arch}/@ORVANTHEL_DLL_NAME@")
set(_orvanthel_lib "${_orvanthel_prefix}/@CMAKE_INSTALL_LIBDIR@/${_orvanthel_arch}/@ORVANTHEL_LIB_NAME@")
set(_orvanthel_handler "${_orvanthel_prefix}/@CMAKE_INSTALL_BINDIR@/${_orvanthel_arch}/@ORVANTHEL_HANDLER_EXE_NAME@")
if(NOT _orvanthel_arch)
  set(${CMAKE_FIND_PACKAGE_NAME}_FOUND FALSE)
  set(${CMAKE_FIND_PACKAGE_NAME}_NOT_FOUND_MESSAGE
      "the recorder is built for 32-bit and 64-bit Windows hosts only")
elseif(NOT EXISTS "${_orvanthel_dll}" OR NOT EXISTS "${_orvanthel_lib}" OR
       NOT EXISTS "${_orvanthel_handler}")
  math(EXPR _orvanthel_bits "${CMAKE_SIZEOF_VOID_P} * 8")
  set(${CMAKE_FIND_PACKAGE_NAME}_FOUND FALSE)
  string(CONCAT ${CMAKE_FIND_PACKAGE_NAME}_NOT_FOUND_MESSAGE
         "this is a ${_orvanthel_bits}-bit host, but ${_orvanthel_prefix} holds no "
         "${_orvanthel_arch} module, and a Windows process loads only a module of its own "
         "bitness: install the ${_orvanthel_arch} build into that prefix too")
  unset(_orvanthel_bits)
elseif(NOT TARGET Quendrix::OrvanthelNative)
  add_library(Quendrix::OrvanthelNative SHARED IMPORTED)
  set_target_properties(Quendrix::OrvanthelNative PROPERTIES
    IMPORTED_LOCATION "${_orvanthel_dll}"
    IMPORTED_IMPLIB "${_orvanthel_lib}"
    INTERFACE_INCLUDE_DIRECTORIES "${_orvanthel_prefix}/@CMAKE_INSTALL_INCLUDEDIR@")
  add_executable(Quendrix::OrvanthelNativeHandler IMPORTED)
  set_target_properties(Quendrix::OrvanthelNativeHandler PROPERTIES
    IMPORTED_LOCATION "${_orvanthel_handler}")
endif()
unset(_orvanthel_prefix)
unset(_orvanthel_arch)
unset(_orvanthel_dll)
unset(_orvanthel_lib)
unset(_orvanthel_handler)
]=])
# The version says nothing of bitness: the config itself checks it, with a
# message that says what is missing.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/${ORVANTHEL_PACKAGE}ConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion
                                 ARCH_INDEPENDENT)
install(FILES ${PROJECT_BINARY_DIR}/${ORVANTHEL_PACKAGE}Config.cmake
              ${PROJECT_BINARY_DIR}/${ORVANTHEL_PACKAGE}ConfigVersion.cmake
        DESTINATION ${ORVANTHEL_PACKAGE_DIR})
