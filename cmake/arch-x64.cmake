# What the x86-64 module differs in: one calling convention and no name
# decoration, so each name of the .def files stands as it is, in the module
# and in the import library alike (cmake/exports.cmake reads these lines).
set(ORVANTHEL_ARCH x64)
set(ORVANTHEL_HANDLER_ENTRY_POINT HandlerEntryPoint)
set(ORVANTHEL_ENTRY_POINT CrashRecorderEntryPoint)
set(ORVANTHEL_MODULE_DEF_LINE "<name> @<ordinal>")
set(ORVANTHEL_IMPORT_DEF_LINE "<name> @<ordinal>")
set(ORVANTHEL_LLVM_DLLTOOL_FLAGS -m i386:x86-64)
set(ORVANTHEL_DLLTOOL_FLAGS)
# Unwind tables stay: x64 finds every frame through .pdata/.xdata, and
# without them exception dispatch and stack walks through the module fail.
set(ORVANTHEL_ARCH_LIBRARY_FLAGS)
