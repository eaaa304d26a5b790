// The crash site that the per-site dump limit counts by, and the fixed table
// that counts the dumps of each site.
//
// A site is the exception code and the address as a module-relative one: the
// module's identity (its TimeDateStamp and SizeOfImage, which a symbol server
// files its PDB under) and the offset into it, so that the same fault has the
// same site in every process whatever base address the module got. An
// address in no module is its own site with the code.
#pragma once

#include <cstddef>
#include <cstdint>

struct CrashSite {
  uint32_t Code;
  uint32_t TimeDateStamp;  // both 0 for an address in no module
  uint32_t SizeOfImage;
  uint64_t Offset;  // from the module's base, or the whole address
};

constexpr bool SameSite(const CrashSite& a, const CrashSite& b) {
  return a.Code == b.Code && a.TimeDateStamp == b.TimeDateStamp && a.SizeOfImage == b.SizeOfImage &&
         a.Offset == b.Offset;
}

// The sites a process can tell apart. When every slot holds another site, a
// new site shares one overflow count with every other site that found no
// slot: the per-site limit then bounds those sites together, never any one
// of them beyond it.
constexpr size_t kSiteSlots = 256;

struct SiteSlot {
  CrashSite Site;
  uint32_t Dumps;
  bool Used;
};

// Zero is an empty table. Static storage, touched only by the thread that
// holds the report guard.
struct SiteTable {
  SiteSlot Slots[kSiteSlots];
  uint32_t OverflowDumps;
};

// The dump count of `site`: its own slot's, found or claimed now, or the
// shared overflow count once the table is full.
uint32_t& DumpsAtSite(SiteTable& table, const CrashSite& site);

// Whether another dump is allowed with `processDumps` dumps counted in the
// process and `siteDumps` at the site; a limit of 0 means none.
constexpr bool LimitsAllowDump(uint32_t perProcess, uint32_t perSite, uint32_t processDumps,
                               uint32_t siteDumps) {
  return (perProcess == 0 || processDumps < perProcess) && (perSite == 0 || siteDumps < perSite);
}
