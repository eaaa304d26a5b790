/*
 * Picks a two-letter mnemonic for each of eight flag bits by testing its mask.
 */
#include "crash/pure/crash_record.h"

namespace {

const char* FlagMnemonic(uint32_t flags, uint32_t mask, const char* set, const char* clear) {
  return (flags & mask) != 0 ? set : clear;
}

}  // namespace

FlagMnemonics ReadFlagMnemonics(uint32_t f) {
  // For 0x246 the bits 0x200, 0x40 and 0x4 are set, which reads nv up ei pl zr na pe nc.
  return FlagMnemonics{{FlagMnemonic(f, 0x800, "ov", "nv"), FlagMnemonic(f, 0x400, "dn", "up"),
                        FlagMnemonic(f, 0x200, "ei", "di"), FlagMnemonic(f, 0x80, "ng", "pl"),
                        FlagMnemonic(f, 0x40, "zr", "nz"), FlagMnemonic(f, 0x10, "ac", "na"),
                        FlagMnemonic(f, 0x4, "pe", "po"), FlagMnemonic(f, 0x1, "cy", "nc")}};
}
