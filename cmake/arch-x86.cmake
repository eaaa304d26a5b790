# What the 32-bit x86 module differs in. __stdcall decorates every name with
# the bytes of its arguments, so the entry point is _Name@12 and the import
# library maps the decorated names that hosts call to the plain exports.
set(ORVANTHEL_ARCH x86)
set(ORVANTHEL_ENTRY_POINT _CrashRecorderEntryPoint@12)
set(ORVANTHEL_EXPORTS_DEF api/exports_x86.def)
set(ORVANTHEL_IMPORT_LIBRARY_DEF api/import_library_x86.def)
set(ORVANTHEL_LLVM_DLLTOOL_FLAGS -m i386 -k)
set(ORVANTHEL_DLLTOOL_FLAGS --kill-at)
# No unwind tables: x86 dispatches exceptions through frame-based records,
# not tables, and the module stays smaller.
set(ORVANTHEL_ARCH_LIBRARY_FLAGS -fno-asynchronous-unwind-tables)
