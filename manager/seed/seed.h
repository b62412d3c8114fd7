// Demo data: a realistic month of agent work across all eight tools, so that a
// fresh install and the screenshots show a full dashboard.
#pragma once

#include "store/time_util.h"

#include <cstdint>

namespace velmora::manager {

class Store;
class Pricing;

struct SeedOptions {
    int days = 30;
    int tasks = 0;              // 0: about a dozen a day
    std::uint64_t seedValue = 20240517;
};

struct SeedResult {
    std::int64_t tasks = 0;
    std::int64_t events = 0;    // events stored (a repeated seed stores nothing new)
};

// The same options give the same tasks and events, placed relative to `now`;
// event ids derive from the seed value, so seeding twice adds nothing.
SeedResult seedDemoData(Store &store, const Pricing &pricing, const SeedOptions &options, EpochMs now);

} // namespace velmora::manager
