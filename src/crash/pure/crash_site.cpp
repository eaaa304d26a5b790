#include "crash/pure/crash_site.h"

namespace {

// Spreads the site over the slots: a multiply of each part, folded.
uint32_t HashOf(const CrashSite& site) {
  uint32_t hash = site.Code * 0x9E3779B1u;
  hash = (hash ^ site.TimeDateStamp) * 0x85EBCA77u;
  hash = (hash ^ site.SizeOfImage) * 0xC2B2AE3Du;
  hash = (hash ^ static_cast<uint32_t>(site.Offset)) * 0x27D4EB2Fu;
  hash = (hash ^ static_cast<uint32_t>(site.Offset >> 32)) * 0x165667B1u;
  return hash ^ (hash >> 15);
}

}  // namespace

uint32_t& DumpsAtSite(SiteTable& table, const CrashSite& site) {
  // Linear probing from the site's own slot: a site is found before the
  // first free slot, since slots are never freed.
  const size_t start = HashOf(site) % kSiteSlots;
  for (size_t step = 0; step < kSiteSlots; ++step) {
    SiteSlot& slot = table.Slots[(start + step) % kSiteSlots];
    if (!slot.Used) {
      slot.Used = true;
      slot.Site = site;
      slot.Dumps = 0;
      return slot.Dumps;
    }
    if (SameSite(slot.Site, site)) return slot.Dumps;
  }
  return table.OverflowDumps;
}
