// The site table of the per-site dump limit: each site its own count, found
// again; a full table gives every new site the one shared overflow count.
#include "crash/pure/crash_site.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Distinct sites: in one module, at successive offsets.
CrashSite SiteAt(uint64_t offset) { return CrashSite{0xC0000005, 0x5F1E2D3C, 0x1F000, offset}; }

TEST(CrashSite, EachPartOfTheKeyTellsSitesApart) {
  auto table = std::make_unique<SiteTable>();
  const CrashSite base{0xC0000005, 0x11111111, 0x2000, 0x1234};
  const CrashSite others[] = {
      {0xC0000006, 0x11111111, 0x2000, 0x1234},              // another code
      {0xC0000005, 0x11111112, 0x2000, 0x1234},              // another build of the module
      {0xC0000005, 0x11111111, 0x3000, 0x1234},              // another size
      {0xC0000005, 0x11111111, 0x2000, 0x1235},              // another offset
      {0xC0000005, 0, 0, 0x1234},                            // an address in no module
      {0xC0000005, 0x11111111, 0x2000, 0x0000000100001234},  // the offset's upper half
  };
  DumpsAtSite(*table, base) = 7;
  for (const CrashSite& other : others) {
    EXPECT_EQ(DumpsAtSite(*table, other), 0u);
    DumpsAtSite(*table, other) = 1;
  }
  EXPECT_EQ(DumpsAtSite(*table, base), 7u);
  // The same site again is the same count, not a new slot.
  EXPECT_EQ(&DumpsAtSite(*table, base), &DumpsAtSite(*table, CrashSite(base)));
}

TEST(CrashSite, AFullTableSharesOneOverflowCount) {
  auto table = std::make_unique<SiteTable>();
  for (uint64_t i = 0; i < kSiteSlots; ++i) {
    uint32_t& dumps = DumpsAtSite(*table, SiteAt(i));
    ASSERT_NE(&dumps, &table->OverflowDumps) << "site " << i << " found no slot";
    ASSERT_EQ(dumps, 0u) << "site " << i << " took another site's slot";
    dumps = static_cast<uint32_t>(i + 1);
  }
  // Every slot is taken: new sites share the overflow count...
  uint32_t& first = DumpsAtSite(*table, SiteAt(kSiteSlots));
  uint32_t& second = DumpsAtSite(*table, SiteAt(kSiteSlots + 1));
  EXPECT_EQ(&first, &table->OverflowDumps);
  EXPECT_EQ(&second, &table->OverflowDumps);
  // ...and the sites that have slots keep them.
  for (uint64_t i = 0; i < kSiteSlots; ++i) {
    ASSERT_EQ(DumpsAtSite(*table, SiteAt(i)), i + 1) << "site " << i;
  }
}

struct LimitCase {
  uint32_t PerProcess, PerSite, ProcessDumps, SiteDumps;
  bool Allowed;
};

TEST(CrashSite, LimitsOfZeroMeanNone) {
  const LimitCase cases[] = {
      {0, 0, 0xFFFFFFFF, 0xFFFFFFFF, true},
      {3, 0, 2, 100, true},
      {3, 0, 3, 0, false},
      {0, 2, 100, 1, true},
      {0, 2, 0, 2, false},
      {3, 2, 2, 1, true},
      {3, 2, 3, 1, false},
      {3, 2, 1, 2, false},
      {1, 1, 0, 0, true},
  };
  for (const LimitCase& c : cases) {
    EXPECT_EQ(LimitsAllowDump(c.PerProcess, c.PerSite, c.ProcessDumps, c.SiteDumps), c.Allowed)
        << c.PerProcess << " " << c.PerSite << " " << c.ProcessDumps << " " << c.SiteDumps;
  }
}

}  // namespace
