// What the crash records of every architecture share: the buffer they are
// built in and the spelling of the flags.
#pragma once

#include <cstddef>
#include <cstdint>

// Capacity of a record buffer; the longest record of any architecture fits
// with room to spare.
constexpr size_t kCrashRecordCapacity = 1024;

// The eight flag mnemonics that follow iopl, in the debugger's order: ov/nv,
// dn/up, ei/di, ng/pl, zr/nz, ac/na, pe/po, cy/nc.
struct FlagMnemonics {
  const char* Text[8];
};
FlagMnemonics ReadFlagMnemonics(uint32_t eflags);

// The I/O privilege level held in bits 12 and 13 of the flags.
constexpr int32_t IoPrivilegeLevel(uint32_t eflags) {
  return static_cast<int32_t>((eflags >> 12) & 3);
}

// A selector is 16 bits. A context's 32-bit fields may carry junk above them
// (Wine leaves it there for RaiseException), which is no part of it.
constexpr uint32_t Selector(uint32_t segmentField) { return segmentField & 0xFFFFu; }
