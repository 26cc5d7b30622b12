/*
 * Converts time points to local calendar fields and back, and those fields to text and back. The
 * formatters write the values as given, while the parsers check them and return nullopt unless the
 * whole text fits. Each parser moves one position through the text with read_num and read_char,
 * then has is_valid_date check the day. parse_datetime accepts what format_datetime24,
 * format_datetime12 and format_iso write for a valid time.
 */
#include "core/datetime.h"

#include <cstdio>
#include <ctime>

namespace zorvik {

LocalDateTime to_local(TimePoint t)
{
    using namespace std::chrono;
    auto secs = time_point_cast<seconds>(t);
    // The cast rounds toward zero, which is upwards before 1970. A time of -0.25 s casts to 0, is
    // moved to -1, and leaves 750000 microseconds, so the fraction is never negative.
    if (secs > t)
        secs -= seconds(1);
    const auto us = duration_cast<microseconds>(t - secs).count();
    std::time_t tt = system_clock::to_time_t(secs);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &tt);
#else
    localtime_r(&tt, &tm);
#endif
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(us)};
}

TimePoint from_local(const LocalDateTime& l)
{
    std::tm tm{};
    tm.tm_year = l.year - 1900;
    tm.tm_mon = l.month - 1;
    tm.tm_mday = l.day;
    tm.tm_hour = l.hour;
    tm.tm_min = l.minute;
    tm.tm_sec = l.second;
    // A negative value has mktime work out whether daylight saving applies on that date.
    tm.tm_isdst = -1;
    const std::time_t tt = std::mktime(&tm);
    return std::chrono::system_clock::from_time_t(tt) + std::chrono::microseconds(l.microsecond);
}

Date date_of(const LocalDateTime& l) { return {l.year, l.month, l.day}; }
LocalDateTime local_now() { return to_local(now()); }
// Goes through now(), so an installed clock moves the current date too.
Date today() { return date_of(local_now()); }

std::string format_date(const Date& d)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

std::string format_date(const LocalDateTime& l) { return format_date(date_of(l)); }

std::string format_datetime24(const LocalDateTime& l)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", l.year, l.month, l.day, l.hour, l.minute, l.second);
    return buf;
}

std::string format_datetime12(const LocalDateTime& l)
{
    // Hour 0 becomes 12 AM, 12 stays 12 PM and 13 becomes 01 PM.
    int h12 = l.hour % 12;
    if (h12 == 0)
        h12 = 12;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d %s", l.year, l.month, l.day, h12, l.minute, l.second,
                  l.hour < 12 ? "AM" : "PM");
    return buf;
}

std::string format_iso(const LocalDateTime& l)
{
    char buf[48];
    // The fraction appears only when it isn't zero, and then with six digits: 5 microseconds give
    // ".000005".
    if (l.microsecond == 0)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", l.year, l.month, l.day, l.hour, l.minute,
                      l.second);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06d", l.year, l.month, l.day, l.hour, l.minute,
                      l.second, l.microsecond);
    return buf;
}

std::string format_ddmmyyyy(const Date& d)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", d.day, d.month, d.year);
    return buf;
}

bool is_valid_date(int y, int m, int d)
{
    // The month must be checked before it indexes the table below.
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1)
        return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int max = days[m - 1];
    // 2000 and 2024 get a 29 February, 1900 does not.
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0))
        max = 29;
    return d <= max;
}

namespace {

// Reads exactly `width` digits, or 1..width digits when `flexible` (as strptime does).
bool read_num(const std::string& s, size_t& pos, int min_w, int max_w, int& out)
{
    int n = 0, v = 0;
    // Stops after max_w digits and leaves the next one for the caller to refuse. On failure pos
    // may already have moved, so callers give up rather than try another form from there. Widths
    // here go up to 6, well within an int.
    while (pos < s.size() && n < max_w && s[pos] >= '0' && s[pos] <= '9') {
        v = v * 10 + (s[pos] - '0');
        ++pos;
        ++n;
    }
    if (n < min_w)
        return false;
    out = v;
    return true;
}

bool read_char(const std::string& s, size_t& pos, char c)
{
    if (pos < s.size() && s[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

} // namespace

std::optional<Date> parse_date(const std::string& text)
{
    size_t p = 0;
    int y, m, d;
    // The year needs four digits, while month and day may have one: "2024-3-5" is read. The final
    // position test refuses trailing text.
    if (!read_num(text, p, 4, 4, y) || !read_char(text, p, '-') || !read_num(text, p, 1, 2, m) ||
        !read_char(text, p, '-') || !read_num(text, p, 1, 2, d) || p != text.size())
        return std::nullopt;
    // Refuses dates that fit the pattern but don't exist, such as 2024-02-30.
    if (!is_valid_date(y, m, d))
        return std::nullopt;
    return Date{y, m, d};
}

std::optional<Date> parse_ddmmyyyy(const std::string& text)
{
    size_t p = 0;
    int y, m, d;
    if (!read_num(text, p, 1, 2, d) || !read_char(text, p, '/') || !read_num(text, p, 1, 2, m) ||
        !read_char(text, p, '/') || !read_num(text, p, 4, 4, y) || p != text.size())
        return std::nullopt;
    if (!is_valid_date(y, m, d))
        return std::nullopt;
    return Date{y, m, d};
}

std::optional<LocalDateTime> parse_datetime(const std::string& text)
{
    size_t p = 0;
    LocalDateTime l;
    if (!read_num(text, p, 4, 4, l.year) || !read_char(text, p, '-') || !read_num(text, p, 1, 2, l.month) ||
        !read_char(text, p, '-') || !read_num(text, p, 1, 2, l.day))
        return std::nullopt;
    if (!is_valid_date(l.year, l.month, l.day))
        return std::nullopt;
    // A date alone is accepted; the time fields keep their initial values.
    if (p == text.size())
        return l;
    // The separator also decides whether an AM or PM marker may follow: only the form with a space
    // takes one.
    const bool iso = text[p] == 'T';
    if (!iso && text[p] != ' ')
        return std::nullopt;
    ++p;
    if (!read_num(text, p, 1, 2, l.hour) || !read_char(text, p, ':') || !read_num(text, p, 1, 2, l.minute) ||
        !read_char(text, p, ':') || !read_num(text, p, 1, 2, l.second))
        return std::nullopt;
    // Seconds go up to 61, the range strptime allows for leap seconds. The hour is checked at the
    // end, once a marker has been applied.
    if (l.minute > 59 || l.second > 61)
        return std::nullopt;
    if (p < text.size() && text[p] == '.') {
        ++p;
        const size_t start = p;
        int frac = 0;
        if (!read_num(text, p, 1, 6, frac))
            return std::nullopt;
        // Scales the digits read to microseconds: ".5" reads 5 and becomes 500000, ".25" becomes
        // 250000. A seventh digit stays unread and fails the final test.
        for (size_t n = p - start; n < 6; ++n)
            frac *= 10;
        l.microsecond = frac;
    }
    if (p < text.size() && text[p] == ' ' && !iso) {
        ++p;
        const std::string marker = text.substr(p);
        if (marker != "AM" && marker != "PM")
            return std::nullopt;
        // With a marker the hour must be on the 12-hour dial, so "13:00:00 PM" and "00:10:00 AM"
        // are refused.
        if (l.hour < 1 || l.hour > 12)
            return std::nullopt;
        // 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13.
        if (marker == "AM")
            l.hour = l.hour == 12 ? 0 : l.hour;
        else
            l.hour = l.hour == 12 ? 12 : l.hour + 12;
        p = text.size();
    }
    if (p != text.size() || l.hour > 23)
        return std::nullopt;
    return l;
}

} // namespace zorvik
