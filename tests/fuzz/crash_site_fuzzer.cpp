// The site table against a model: the first kSiteSlots distinct sites each
// have a count of their own, found again whenever they come back; every
// later one shares the overflow count.
//
// Input: sites, each a selector byte, then the code, stamp and size (32 bits
// each) and the offset (64 bits). The selector's low bits pick the site among
// the last few read (so sites repeat), or a fresh one; each visit adds one
// to the site's count.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "crash/pure/crash_site.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  const std::unique_ptr<SiteTable> table(new SiteTable{});
  using Key = std::tuple<uint32_t, uint32_t, uint32_t, uint64_t>;
  std::map<Key, uint32_t> own;  // the model: sites with a slot, and their counts
  uint32_t overflow = 0;
  std::vector<CrashSite> recent;
  while (!in.AtEnd()) {
    const uint8_t selector = in.Byte();
    CrashSite site{};
    if ((selector & 0x80) != 0 && !recent.empty()) {
      site = recent[selector % recent.size()];
    } else {
      // Few distinct values, so that sites collide in some parts.
      site = CrashSite{in.U32() & (selector & 1 ? 0xFu : ~0u), in.U32() & 0x3u, in.U32(),
                       in.U64() & (selector & 2 ? 0x3FFu : ~uint64_t{0})};
      recent.push_back(site);
    }
    const Key key{site.Code, site.TimeDateStamp, site.SizeOfImage, site.Offset};
    uint32_t& counted = DumpsAtSite(*table, site);
    const auto found = own.find(key);
    if (found != own.end() || own.size() < kSiteSlots) {
      FUZZ_CHECK(&counted != &table->OverflowDumps);
      uint32_t& modelled = own[key];
      FUZZ_CHECK(counted == modelled);
      ++counted;
      ++modelled;
    } else {
      FUZZ_CHECK(&counted == &table->OverflowDumps);
      FUZZ_CHECK(counted == overflow);
      ++counted;
      ++overflow;
    }
  }
  return 0;
}
