# What the 32-bit x86 module differs in. __stdcall decorates every name with
# the bytes of its arguments, so the entry point is _Name@12. The module
# exports each name undecorated, mapped to its function as GNU ld names it
# (Name@Bytes); the import library holds the decorated names that hosts
# call, which dlltool's --kill-at (llvm-dlltool's -k) maps to the undecorated
# exports. (cmake/exports.cmake reads these lines; cmake/msvc.cmake has the
# MSVC-style linkers' spelling.)
set(ORVANTHEL_ARCH x86)
set(ORVANTHEL_HANDLER_ENTRY_POINT _HandlerEntryPoint@0)
set(ORVANTHEL_ENTRY_POINT _CrashRecorderEntryPoint@12)
set(ORVANTHEL_MODULE_DEF_LINE "<name> = <name>@<bytes> @<ordinal>")
set(ORVANTHEL_IMPORT_DEF_LINE "<name>@<bytes> @<ordinal>")
set(ORVANTHEL_LLVM_DLLTOOL_FLAGS -m i386 -k)
set(ORVANTHEL_DLLTOOL_FLAGS --kill-at)
# No unwind tables: x86 dispatches exceptions through frame-based records,
# not tables, and the module stays smaller.
set(ORVANTHEL_ARCH_LIBRARY_FLAGS -fno-asynchronous-unwind-tables)
