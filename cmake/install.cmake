# What a host gets from `cmake --install`: the module in bin/, its import
# library in lib/, the header in include/, and a package config so that a
# CMake host can write
#   find_package(QuendrixOrvanthelNative REQUIRED)
#   target_link_libraries(host PRIVATE Quendrix::OrvanthelNative)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ORVANTHEL_PACKAGE QuendrixOrvanthelNative)
set(ORVANTHEL_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/${ORVANTHEL_PACKAGE})
set(ORVANTHEL_DLL_NAME Quendrix.Orvanthel.Framework.Native.dll)
set(ORVANTHEL_LIB_NAME Quendrix.Orvanthel.Framework.Native.lib)

# The import library is made by dlltool, not by the linker, so it is not a
# target artifact; orvanthel_native names it.
get_target_property(orvanthel_native_links orvanthel_native INTERFACE_LINK_LIBRARIES)
list(FILTER orvanthel_native_links INCLUDE REGEX "/${ORVANTHEL_LIB_NAME}$")
if(NOT orvanthel_native_links)
  message(FATAL_ERROR "orvanthel_native does not name ${ORVANTHEL_LIB_NAME}")
endif()

# install(TARGETS) would also install the linker's unused import library.
install(PROGRAMS $<TARGET_FILE:orvanthel_module> DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${orvanthel_native_links} DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/Quendrix.Orvanthel.Framework.Native.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# Paths in the config are relative to where it is installed, so the prefix
# can be moved.
file(RELATIVE_PATH ORVANTHEL_CONFIG_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${ORVANTHEL_PACKAGE_DIR}
     ${CMAKE_INSTALL_PREFIX})
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/${ORVANTHEL_PACKAGE}Config.cmake @ONLY CONTENT [=[
# Quendrix::OrvanthelNative: the crash recorder module for 32-bit Windows
# hosts. Linking it links the import library and adds the header's folder;
# the module itself is the target's file, to be shipped beside the host.
get_filename_component(_orvanthel_prefix "${CMAKE_CURRENT_LIST_DIR}/@ORVANTHEL_CONFIG_TO_PREFIX@"
                       ABSOLUTE)
if(NOT TARGET Quendrix::OrvanthelNative)
  add_library(Quendrix::OrvanthelNative SHARED IMPORTED)
  set_target_properties(Quendrix::OrvanthelNative PROPERTIES
    IMPORTED_LOCATION "${_orvanthel_prefix}/@CMAKE_INSTALL_BINDIR@/@ORVANTHEL_DLL_NAME@"
    IMPORTED_IMPLIB "${_orvanthel_prefix}/@CMAKE_INSTALL_LIBDIR@/@ORVANTHEL_LIB_NAME@"
    INTERFACE_INCLUDE_DIRECTORIES "${_orvanthel_prefix}/@CMAKE_INSTALL_INCLUDEDIR@")
endif()
unset(_orvanthel_prefix)
]=])
# The version check also refuses a 64-bit consumer: the module is 32-bit.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/${ORVANTHEL_PACKAGE}ConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/${ORVANTHEL_PACKAGE}Config.cmake
              ${PROJECT_BINARY_DIR}/${ORVANTHEL_PACKAGE}ConfigVersion.cmake
        DESTINATION ${ORVANTHEL_PACKAGE_DIR})
