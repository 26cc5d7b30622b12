/*
 * Recognises lost-connection failures by words in their text, and brings RFC 3339 times into one
 * sortable UTC form. Both timestamp functions go through micros_of, which checks the text field by
 * field and yields a signed count of microseconds since 1970. normalise_timestamp then splits that
 * count back into calendar fields, so the two calendar helpers must stay exact inverses. Nothing
 * is shared between calls.
 */
#include "cloud/rest/values.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

namespace zorvik::cloud {

bool is_connection_error(const std::string& error_text)
{
    std::string t = error_text;
    // The lambda takes unsigned char because tolower is undefined for negative char values, which
    // UTF-8 bytes can be.
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* k : {"timeout", "failed to connect", "503", "connection", "handshaker"})
        if (t.find(k) != std::string::npos)
            return true;
    return false;
}

namespace {

int64_t days_from_civil(int64_t y, unsigned m, unsigned d)
{
    // The year is counted from March, which puts the leap day last; January and February belong to
    // the year before. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and
    // 4 * 146097 + 135080 - 719468 gives day 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    // Rounds down for negative z too, so that doe stays within 0 to 146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

std::optional<int> digits(const std::string& s, size_t pos, size_t len)
{
    if (pos + len > s.size())
        return std::nullopt;
    int n = 0;
    for (size_t i = pos; i < pos + len; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return std::nullopt;
        n = n * 10 + (s[i] - '0');
    }
    return n;
}

// Microseconds since the epoch of an RFC 3339 text; finer fractions are cut,
// as the service stores them.
std::optional<int64_t> micros_of(const std::string& s)
{
    const auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
    const auto h = digits(s, 11, 2), mi = digits(s, 14, 2), se = digits(s, 17, 2);
    // A parsed seconds field proves at least 19 characters, so the separators can be indexed here.
    if (!y || !mo || !d || !h || !mi || !se || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') ||
        s[13] != ':' || s[16] != ':')
        return std::nullopt;
    // Second 60 is let through for leap seconds and counts on into the next minute.
    if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *se > 60)
        return std::nullopt;
    size_t pos = 19;
    int64_t micros = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        const size_t start = pos;
        // ".5" adds 5 * 100000; from the seventh digit on scale is 0, which cuts finer digits
        // without rounding.
        int64_t scale = 100000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            micros += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start || pos - start > 9)
            return std::nullopt;
    }
    int64_t offset = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        const auto oh = digits(s, pos + 1, 2), om = digits(s, pos + 4, 2);
        if (!oh || !om || s[pos + 3] != ':' || *oh > 23 || *om > 59)
            return std::nullopt;
        // "+02:00" gives 7200, which is subtracted below: 12:00+02:00 is 10:00 UTC.
        offset = (s[pos] == '-' ? -1 : 1) * (*oh * 3600 + *om * 60);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size())
        return std::nullopt;
    const int64_t secs = days_from_civil(*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d)) * 86400 +
                         *h * 3600 + *mi * 60 + *se - offset;
    return secs * 1000000 + micros;
}

} // namespace

std::string normalise_timestamp(const std::string& text)
{
    const auto us = micros_of(text);
    if (!us)
        return text;
    // Division must round down before 1970: -1 microsecond gives secs -1 and frac 999999, thus
    // 23:59:59.999999 of the day before.
    const int64_t secs = *us >= 0 ? *us / 1000000 : (*us - 999999) / 1000000;
    const int64_t frac = *us - secs * 1000000;
    const int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
    const int64_t rest = secs - days * 86400;
    int64_t y = 0;
    unsigned m = 0, d = 0;
    civil_from_days(days, y, m, d);
    // An offset can push a time out of the four-digit years: 0001-01-01T00:00:00+01:00 falls in
    // year 0 and comes back unchanged.
    if (y < 1 || y > 9999)
        return text;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%06dZ", static_cast<int>(y), m, d,
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60),
                  static_cast<int>(frac));
    return buf;
}

bool is_timestamp(const std::string& text)
{
    const auto us = micros_of(text);
    // Years the normalised form can write.
    return us && *us >= -62135596800LL * 1000000 && *us < 253402300800LL * 1000000;
}

} // namespace zorvik::cloud
