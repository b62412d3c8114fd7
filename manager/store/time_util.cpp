#include "store/time_util.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace velmora::manager {

namespace {

// Howard Hinnant's civil-date algorithms: exact for the proleptic Gregorian
// calendar, independent of the C library's time zone state.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t &y, unsigned &m, unsigned &d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::tm toLocalTm(EpochMs ms)
{
    const std::time_t secs = static_cast<std::time_t>(floorDiv(ms, 1000));
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &secs);
#else
    localtime_r(&secs, &tm);
#endif
    return tm;
}

EpochMs fromLocalTm(std::tm tm)
{
    tm.tm_isdst = -1;
    return static_cast<EpochMs>(std::mktime(&tm)) * 1000;
}

bool digits(std::string_view s, size_t pos, size_t n, int &out)
{
    if (pos + n > s.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

} // namespace

EpochMs nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string formatIso(EpochMs ms)
{
    const std::int64_t days = floorDiv(ms, 86'400'000);
    const std::int64_t rem = ms - days * 86'400'000;
    std::int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    const int hh = static_cast<int>(rem / 3'600'000);
    const int mm = static_cast<int>(rem / 60'000 % 60);
    const int ss = static_cast<int>(rem / 1000 % 60);
    const int fff = static_cast<int>(rem % 1000);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<long long>(y), m, d, hh, mm, ss,
                  fff);
    return buf;
}

std::optional<EpochMs> parseIso(std::string_view s)
{
    int y, mo, d;
    if (s.size() < 10 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-'
        || !digits(s, 8, 2, d))
        return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
    int hh = 0, mi = 0, ss = 0, millis = 0;
    size_t pos = 10;
    if (pos < s.size()) {
        if (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ') return std::nullopt;
        ++pos;
        if (!digits(s, pos, 2, hh) || pos + 2 >= s.size() || s[pos + 2] != ':' || !digits(s, pos + 3, 2, mi))
            return std::nullopt;
        pos += 5;
        if (pos < s.size() && s[pos] == ':') {
            if (!digits(s, pos + 1, 2, ss)) return std::nullopt;
            pos += 3;
            if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
                ++pos;
                size_t n = 0;
                int scale = 100;
                while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                    if (n < 3) millis += (s[pos] - '0') * scale, scale /= 10;
                    ++pos, ++n;
                }
                if (n == 0) return std::nullopt;
            }
        }
        if (hh > 23 || mi > 59 || ss > 60) return std::nullopt;
    }
    const std::int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    // Reject dates such as 2026-02-31 that the arithmetic would roll over.
    {
        std::int64_t cy;
        unsigned cm, cd;
        civilFromDays(days, cy, cm, cd);
        if (cy != y || static_cast<int>(cm) != mo || static_cast<int>(cd) != d) return std::nullopt;
    }
    const std::int64_t wall = days * 86'400'000 + hh * 3'600'000LL + mi * 60'000LL + ss * 1000LL + millis;
    if (pos == s.size()) {
        std::tm tm{};
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = hh;
        tm.tm_min = mi;
        tm.tm_sec = ss;
        return fromLocalTm(tm) + millis;
    }
    if (s[pos] == 'Z' || s[pos] == 'z') return pos + 1 == s.size() ? std::optional<EpochMs>(wall) : std::nullopt;
    if (s[pos] != '+' && s[pos] != '-') return std::nullopt;
    const int sign = s[pos] == '-' ? -1 : 1;
    int oh = 0, om = 0;
    if (!digits(s, pos + 1, 2, oh)) return std::nullopt;
    size_t end = pos + 3;
    if (end < s.size() && s[end] == ':') ++end;
    if (end < s.size()) {
        if (!digits(s, end, 2, om)) return std::nullopt;
        end += 2;
    }
    if (end != s.size() || oh > 23 || om > 59) return std::nullopt;
    return wall - sign * (oh * 3'600'000LL + om * 60'000LL);
}

std::string localDay(EpochMs ms)
{
    const std::tm tm = toLocalTm(ms);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

int localHour(EpochMs ms)
{
    return toLocalTm(ms).tm_hour;
}

EpochMs localMidnight(EpochMs ms)
{
    return localDayStart(ms, 0);
}

EpochMs localDayStart(EpochMs ms, int dayOffset)
{
    std::tm tm = toLocalTm(ms);
    tm.tm_mday += dayOffset;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    return fromLocalTm(tm);
}

EpochMs localWeekStart(EpochMs ms)
{
    const std::tm tm = toLocalTm(ms);
    const int sinceMonday = (tm.tm_wday + 6) % 7;
    return localDayStart(ms, -sinceMonday);
}

EpochMs localMonthStart(EpochMs ms)
{
    std::tm tm = toLocalTm(ms);
    tm.tm_mday = 1;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    return fromLocalTm(tm);
}

std::vector<std::string> calendarDays(std::string_view first, std::string_view last, std::size_t max)
{
    std::vector<std::string> days;
    int y = 0, m = 0, d = 0;
    const char *end = first.data() + first.size();
    const auto year = std::from_chars(first.data(), end, y);
    const bool isDate = first.size() == 10 && first[4] == '-' && first[7] == '-' && year.ptr == first.data() + 4
        && std::from_chars(first.data() + 5, first.data() + 7, m).ptr == first.data() + 7
        && std::from_chars(first.data() + 8, end, d).ptr == end && m >= 1 && m <= 12 && d >= 1 && d <= 31;
    if (!isDate) return days;
    for (std::int64_t n = daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)); days.size() < max; ++n) {
        std::int64_t cy = 0;
        unsigned cm = 0, cd = 0;
        civilFromDays(n, cy, cm, cd);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(cy), cm, cd);
        if (std::string_view(buf) > last) break;
        days.emplace_back(buf);
    }
    return days;
}

} // namespace velmora::manager
