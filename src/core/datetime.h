#pragma once
// Local date-time values and the text forms the database stores:
//   "%Y-%m-%d", "%Y-%m-%d %H:%M:%S", "%Y-%m-%d %I:%M:%S %p" and ISO 8601 with
//   microseconds (the fraction left out when it is zero).
#include "core/clock.h"

#include <optional>
#include <string>

namespace zorvik {

struct LocalDateTime {
    int year = 1970, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
    int microsecond = 0;
    auto operator<=>(const LocalDateTime&) const = default;
};

struct Date {
    int year = 1970, month = 1, day = 1;
    auto operator<=>(const Date&) const = default;
};

LocalDateTime to_local(TimePoint t);
TimePoint from_local(const LocalDateTime& l);
inline TimePoint from_local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0)
{
    return from_local(LocalDateTime{y, mo, d, h, mi, s, us});
}

Date date_of(const LocalDateTime& l);
Date today();
LocalDateTime local_now();

std::string format_date(const Date& d);                // %Y-%m-%d
std::string format_date(const LocalDateTime& l);       // %Y-%m-%d
std::string format_datetime24(const LocalDateTime& l); // %Y-%m-%d %H:%M:%S
std::string format_datetime12(const LocalDateTime& l); // %Y-%m-%d %I:%M:%S %p
std::string format_iso(const LocalDateTime& l);        // %Y-%m-%dT%H:%M:%S[.ffffff]
std::string format_ddmmyyyy(const Date& d);            // %d/%m/%Y

// Strict "%Y-%m-%d"; nullopt when the text is not a real calendar date.
std::optional<Date> parse_date(const std::string& text);
// Strict "%d/%m/%Y".
std::optional<Date> parse_ddmmyyyy(const std::string& text);
// "%Y-%m-%d %H:%M:%S", "%Y-%m-%d %I:%M:%S %p" or the ISO form (with or without fraction).
std::optional<LocalDateTime> parse_datetime(const std::string& text);

bool is_valid_date(int y, int m, int d);

// Now in the stored forms, from the installed clock.
inline std::string now_iso() { return format_iso(local_now()); }
inline std::string now_datetime24() { return format_datetime24(local_now()); }
inline std::string now_datetime12() { return format_datetime12(local_now()); }
inline std::string today_text() { return format_date(today()); }

} // namespace zorvik
