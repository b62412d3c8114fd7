// Instants are kept as milliseconds since the Unix epoch (UTC) everywhere in
// the manager and written as ISO 8601 UTC texts on the wire.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::manager {

using EpochMs = std::int64_t;

EpochMs nowMs();

// "2026-01-05T09:30:00.123Z"
std::string formatIso(EpochMs ms);

// Accepts a date ("2026-01-05") or a date-time with "T" or a space between
// the parts, optional seconds and fraction, and "Z", "+02:00", "+0200" or no
// zone; a value without zone is local time.
std::optional<EpochMs> parseIso(std::string_view text);

// Local calendar facts for grouping and windows.
std::string localDay(EpochMs ms);          // "2026-01-05"
int localHour(EpochMs ms);                 // 0..23
EpochMs localMidnight(EpochMs ms);         // start of the local day containing ms
EpochMs localDayStart(EpochMs ms, int dayOffset); // local midnight dayOffset days from ms's day
EpochMs localWeekStart(EpochMs ms);        // local Monday 00:00 of ms's week
EpochMs localMonthStart(EpochMs ms);       // local first of month 00:00

// Every calendar day from `first` through `last` ("2026-01-05" texts), at
// most `max` of them; none when `first` is not such a date or comes after
// `last`. Plain date arithmetic: no time zone is consulted.
std::vector<std::string> calendarDays(std::string_view first, std::string_view last, std::size_t max);

} // namespace velmora::manager
