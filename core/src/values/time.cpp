/*
 * Converts between calendar text, civil dates and three integer time types. TimePoint counts
 * signed microseconds since 1970, TimePointSec counts unsigned 32-bit seconds since 1970, and
 * BlockTimestamp counts slots of slot_ms after epoch_ms. All text goes through parse_instant,
 * which tries two fixed patterns and yields whole seconds plus nanoseconds; each type then rounds
 * that down to its own unit and checks its own range. The way back runs through civil_from_days
 * into a DateTime, whose to_string gives the text form. Date arithmetic is left to <chrono>, so
 * the allowed years are those of std::chrono::year.
 */
#include "tovi/time.hpp"

#include <chrono>
#include <limits>
#include <optional>

namespace tovi {
namespace {

namespace chr = std::chrono;
using Kind = TimeError::Kind;

constexpr std::int64_t us_per_sec = 1'000'000;
constexpr std::int64_t sec_per_day = 86'400;
constexpr std::int64_t us_per_day = sec_per_day * us_per_sec;

constexpr int min_year = static_cast<int>(chr::year::min());
constexpr int max_year = static_cast<int>(chr::year::max());
// These are the first and last representable days, counted from 1970: from January 1 of year
// -32767 to December 31 of year 32767. Any day outside that span has no year that <chrono> can
// hold.
constexpr std::int64_t min_day =
    chr::sys_days(chr::year::min() / chr::January / 1).time_since_epoch().count();
constexpr std::int64_t max_day =
    chr::sys_days(chr::year::max() / chr::December / 31).time_since_epoch().count();

// Days since 1970-01-01 of a date, or nothing when the date does not exist.
// month and day are range-checked before they reach <chrono>, whose month and day
// types keep only eight bits.
std::optional<std::int64_t> days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) {
    if (year < min_year || year > max_year || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    const chr::year_month_day ymd{chr::year(static_cast<int>(year)), chr::month(month), chr::day(day)};
    // The per-field checks let 31 April through. ok() rejects it, and rejects 29 February except
    // in a leap year.
    if (!ymd.ok()) return std::nullopt;
    return chr::sys_days(ymd).time_since_epoch().count();
}

// The caller keeps `days` within [min_day, max_day] and the rest below one day.
DateTime civil_from_days(std::int64_t days, std::int64_t second_of_day, std::uint32_t nanosecond) {
    const chr::year_month_day ymd{chr::sys_days(chr::days(days))};
    DateTime dt;
    dt.year = static_cast<int>(ymd.year());
    dt.month = static_cast<unsigned>(ymd.month());
    dt.day = static_cast<unsigned>(ymd.day());
    dt.hour = static_cast<std::uint32_t>(second_of_day / 3600);
    dt.minute = static_cast<std::uint32_t>(second_of_day / 60 % 60);
    dt.second = static_cast<std::uint32_t>(second_of_day % 60);
    dt.nanosecond = nanosecond;
    return dt;
}

// ---- text parser -------------------------------------------------------------------
//
// Two patterns are tried on the whole text: date "T" hour ":" minute ":" second with an
// optional "." fraction, then date "T" hour ":" minute. When both fail, the second
// pattern's error is the one reported.

// An instant: whole seconds since 1970 and the nanoseconds after them. nanos reaches
// past 999'999'999 only for a leap second (second 60), which so lands in the next
// second, as a leap-second milli does in TimePoint::make.
struct Instant {
    std::int64_t seconds;
    std::int64_t nanos;
};

using ParseResult = Result<Instant, Kind>;

// Length of the white-space character at the start of s, or 0. White space is that of
// Unicode (ASCII controls 9-13, space, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000), matched on its UTF-8 bytes.
std::size_t white_space_length(std::string_view s) noexcept {
    if (s.empty()) return 0;
    // Bytes past the end read as 0, which matches no continuation byte. So a sequence cut off at
    // the end of s counts as not white space, and nothing beyond s is read.
    const auto b = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    const unsigned c0 = b(0);
    if (c0 == ' ' || (c0 >= 0x09 && c0 <= 0x0d)) return 1;
    if (c0 == 0xc2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
    if (c0 == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return 3;
    if (c0 == 0xe2 && b(1) == 0x80) {
        const unsigned c2 = b(2);
        if ((c2 >= 0x80 && c2 <= 0x8a) || c2 == 0xa8 || c2 == 0xa9 || c2 == 0xaf) return 3;
    }
    if (c0 == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return 3;
    if (c0 == 0xe3 && b(1) == 0x80 && b(2) == 0x80) return 3;
    return 0;
}

void skip_white_space(std::string_view& s) noexcept {
    while (std::size_t n = white_space_length(s)) s.remove_prefix(n);
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Reads at least `min` and at most `max` ASCII digits.
Result<std::int64_t, Kind> scan_number(std::string_view& s, std::size_t min, std::size_t max) {
    // Text shorter than the required digit count is reported as TooShort before any digit is
    // looked at.
    if (s.size() < min) return std::unexpected(Kind::TooShort);
    std::int64_t n = 0;
    std::size_t i = 0;
    // Stops after max digits even when more follow, leaving them for the next step. For
    // "2024-123-01" the month reads 12 and leaves "3-01", which then fails the '-' check as
    // Invalid.
    for (; i < s.size() && i < max; ++i) {
        if (!is_digit(s[i])) {
            // A non-digit ends the number once min digits are in. Before that, the non-digit is
            // Invalid.
            if (i < min) return std::unexpected(Kind::Invalid);
            break;
        }
        const int digit = s[i] - '0';
        // Refuses the next digit when n * 10 + digit would pass the int64 maximum, so an endless
        // signed year reports OutOfRange instead of wrapping.
        if (n > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::unexpected(Kind::OutOfRange);
        n = n * 10 + digit;
    }
    s.remove_prefix(i);
    return n;
}

// A numeric field: white space skipped, then 1 to `width` digits, in [lo, hi].
Result<std::int64_t, Kind> scan_field(std::string_view& s, std::size_t width, std::int64_t lo, std::int64_t hi) {
    // White space may stand before any numeric field, so "2024- 3- 5" reads month 3 and day 5.
    // Single digits are accepted too.
    skip_white_space(s);
    auto v = scan_number(s, 1, width);
    if (v && (*v < lo || *v > hi)) return std::unexpected(Kind::OutOfRange);
    return v;
}

// The year: 1 to 4 digits, or a sign and any number of digits.
Result<std::int64_t, Kind> scan_year(std::string_view& s) {
    skip_white_space(s);
    Result<std::int64_t, Kind> v;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        const bool negative = s[0] == '-';
        s.remove_prefix(1);
        // After a sign, any number of digits is read: "-0044" gives -44 and "+10000" gives 10000.
        // The year range check below then bounds them.
        v = scan_number(s, 1, std::numeric_limits<std::size_t>::max());
        if (v && negative) *v = -*v;
    } else {
        // Without a sign at most four digits are read. So "10000-01-01" reads 1000 and then fails
        // with Invalid when '0' meets the '-' check.
        v = scan_number(s, 1, 4);
    }
    if (v && (*v < min_year || *v > max_year)) return std::unexpected(Kind::OutOfRange);
    return v;
}

Result<void, Kind> expect(std::string_view& s, char c) {
    if (s.empty()) return std::unexpected(Kind::TooShort);
    if (s[0] != c) return std::unexpected(Kind::Invalid);
    s.remove_prefix(1);
    return {};
}

// The fraction after '.': 1 to 9 digits as nanoseconds; further digits are ignored.
Result<std::int64_t, Kind> scan_fraction(std::string_view& s) {
    const std::size_t before = s.size();
    auto v = scan_number(s, 1, 9);
    if (!v) return v;
    // Scales the digits read to nanoseconds. ".5" reads one digit and is multiplied by ten eight
    // times, giving 500'000'000; nine digits are left as they are.
    for (std::size_t n = before - s.size(); n < 9; ++n) *v *= 10;
    while (!s.empty() && is_digit(s[0])) s.remove_prefix(1);
    return v;
}

// Declares var from expr and, when it holds an error, returns that error from the enclosing
// function. The macro is undefined after parse_pattern.
#define TOVI_TRY(var, expr)                              \
    auto var = (expr);                                   \
    if (!var) return std::unexpected(var.error())

ParseResult parse_pattern(std::string_view s, bool with_seconds) {
    TOVI_TRY(year, scan_year(s));
    TOVI_TRY(dash1, expect(s, '-'));
    TOVI_TRY(month, scan_field(s, 2, 1, 12));
    TOVI_TRY(dash2, expect(s, '-'));
    TOVI_TRY(day, scan_field(s, 2, 1, 31));
    // A date that does not exist (30 February) is out of range as soon as it is read.
    const auto days = days_from_civil(*year, static_cast<std::uint32_t>(*month), static_cast<std::uint32_t>(*day));
    if (!days) return std::unexpected(Kind::OutOfRange);
    // Only numeric fields skip white space. A space before 'T', '-' or ':' is Invalid, and one
    // after the last field is TooLong.
    TOVI_TRY(t, expect(s, 'T'));
    TOVI_TRY(hour, scan_field(s, 2, 0, 23));
    TOVI_TRY(colon1, expect(s, ':'));
    TOVI_TRY(minute, scan_field(s, 2, 0, 59));
    std::int64_t second = 0;
    std::int64_t nanos = 0;
    if (with_seconds) {
        TOVI_TRY(colon2, expect(s, ':'));
        TOVI_TRY(sec, scan_field(s, 2, 0, 60));
        second = *sec;
        if (!s.empty() && s[0] == '.') {
            s.remove_prefix(1);
            TOVI_TRY(fraction, scan_fraction(s));
            nanos = *fraction;
        }
    }
    if (!s.empty()) return std::unexpected(Kind::TooLong);
    if (second == 60) {
        // Only the last second of the calendar has no following second to land in.
        if (*days == max_day && *hour == 23 && *minute == 59) return std::unexpected(Kind::OutOfRange);
        // The leap second becomes second 59 plus a full extra second of nanos. So 23:59:60.5 gives
        // 23:59:59 with nanos 1'500'000'000, which the callers fold into the next second.
        second = 59;
        nanos += 1'000'000'000;
    }
    return Instant{*days * sec_per_day + *hour * 3600 + *minute * 60 + second, nanos};
}

#undef TOVI_TRY

Result<Instant, TimeError> parse_instant(std::string_view text) {
    // "2024-01-01T10:00" fails the long pattern with TooShort at the missing ':' and passes the
    // short one. "2024-01-01T10:00:99" fails both and reports TooLong from the short pattern.
    if (auto full = parse_pattern(text, true)) return *full;
    auto short_form = parse_pattern(text, false);
    if (!short_form) return std::unexpected(TimeError::parse(short_form.error()));
    return *short_form;
}

// ---- text form ---------------------------------------------------------------------

char* put_digits(char* p, std::uint64_t v, int width) {
    char tmp[20];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    // Digits are gathered lowest first, then written after enough leading zeros to reach width. A
    // wider number is never cut: 12345 at width 4 writes all five digits. No terminator is
    // written.
    for (int i = n; i < width; ++i) *p++ = '0';
    while (n > 0) *p++ = tmp[--n];
    return p;
}

}  // namespace

std::string TimeError::message() const {
    switch (kind) {
        case Kind::OutOfRange: return "input is out of range";
        case Kind::Impossible: return "no possible date and time matching input";
        case Kind::NotEnough: return "input is not enough for unique date and time";
        case Kind::Invalid: return "input contains invalid characters";
        case Kind::TooShort: return "premature end of input";
        case Kind::TooLong: return "trailing input";
        case Kind::BadFormat: return "bad or unsupported format string";
        case Kind::Ymd:
            return "Invalid year-month-day: " + std::to_string(year) + "-" + std::to_string(month) + "-" +
                   std::to_string(day);
        case Kind::Hms:
            return "Invalid hour:minute:second: " + std::to_string(hour) + ":" + std::to_string(min) + ":" +
                   std::to_string(sec);
        case Kind::HmsMilli:
            return "Invalid hour:minute:second.milli: " + std::to_string(hour) + ":" + std::to_string(min) + ":" +
                   std::to_string(sec) + "." + std::to_string(milli);
        case Kind::SecondsOutOfRange: return "date too far in the future: number of seconds exceeds `u32` capacity";
        case Kind::SlotOutOfRange: return "timestamp too far in the future to fit block slot in a `u32`";
        case Kind::NoSuchLocalTime: return "No such local time";
        case Kind::SecondsBeforeEpoch: return "date before 1970: number of seconds is negative and does not fit `u32`";
    }
    return {};
}

std::string DateTime::to_string() const {
    char buf[48];
    char* p = buf;
    // Years 0 to 9999 print as four bare digits. Other years get a sign and at least four digits,
    // so -44 prints "-0044" and 10000 prints "+10000", which scan_year reads back.
    if (year >= 0 && year <= 9999) {
        p = put_digits(p, static_cast<std::uint64_t>(year), 4);
    } else {
        *p++ = year < 0 ? '-' : '+';
        const std::int64_t y = year;
        p = put_digits(p, static_cast<std::uint64_t>(y < 0 ? -y : y), 4);
    }
    *p++ = '-';
    p = put_digits(p, month, 2);
    *p++ = '-';
    p = put_digits(p, day, 2);
    *p++ = 'T';
    p = put_digits(p, hour, 2);
    *p++ = ':';
    p = put_digits(p, minute, 2);
    *p++ = ':';
    p = put_digits(p, second, 2);
    *p++ = '.';
    // The output looks like 2024-03-05T07:08:09.123, always with milliseconds, which is a form the
    // long text pattern parses.
    p = put_digits(p, millisecond(), 3);
    return std::string(buf, p);
}

// ---- TimePoint ---------------------------------------------------------------------

Result<TimePoint, TimeError> TimePoint::make(std::int32_t year, std::uint32_t month, std::uint32_t day,
                                             std::uint32_t hour, std::uint32_t minute, std::uint32_t second,
                                             std::uint32_t milli) {
    const auto days = days_from_civil(year, month, day);
    if (!days) return std::unexpected(TimeError::ymd(year, month, day));
    // A leap second on the calendar's last day would land past its end.
    const bool leap_ok = second == 59 && milli < 2000 && !(*days == max_day && hour == 23 && minute == 59);
    // A milli from 1000 to 1999 is allowed only at second 59, as a leap second. So 23:59:59 with
    // milli 1500 lands at 00:00:00.500 of the next day.
    if (hour > 23 || minute > 59 || second > 59 || (milli >= 1000 && !leap_ok))
        return std::unexpected(TimeError::hms_milli(hour, minute, second, milli));
    const std::int64_t secs = *days * sec_per_day + std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
    return TimePoint(secs * us_per_sec + std::int64_t{milli} * 1000);
}

Result<TimePoint, TimeError> TimePoint::from_str(std::string_view text) {
    auto instant = parse_instant(text);
    if (!instant) return std::unexpected(std::move(instant.error()));
    // Digits after the microsecond are dropped: ".1234567" gives 123456 µs. A leap second's extra
    // nanos carry into the next second here.
    return TimePoint(instant->seconds * us_per_sec + instant->nanos / 1000);
}

Result<DateTime, TimeError> TimePoint::to_datetime() const {
    // Integer division rounds toward zero, so a negative value is shifted one day back to keep
    // rest in [0, us_per_day). For example, -1 µs becomes day -1 at 23:59:59.999999, which is
    // 1969-12-31.
    std::int64_t days = value_ / us_per_day;
    std::int64_t rest = value_ % us_per_day;
    if (rest < 0) {
        --days;
        rest += us_per_day;
    }
    // A day outside <chrono>'s years has no date. Its message "No such local time" is also what
    // to_string returns as text, and it is what has_lossy_form looks for.
    if (days < min_day || days > max_day) return std::unexpected(TimeError::no_such_local_time());
    return civil_from_days(days, rest / us_per_sec, static_cast<std::uint32_t>(rest % us_per_sec) * 1000);
}

std::string TimePoint::to_string() const {
    auto dt = to_datetime();
    // An out-of-calendar point prints as the error message instead of a date.
    if (!dt) return dt.error().message();
    return dt->to_string();
}

Result<TimePoint, SerializeError> TimePoint::from_bin(ByteStream& in) {
    auto v = in.read_le<std::int64_t>();
    if (!v) return std::unexpected(SerializeError::wrap(SerializeError::Kind::StreamError, std::move(v.error())));
    // An instant without a calendar date has no text form, so it could neither be shown
    // nor written back: refused where it enters.
    const TimePoint t(*v);
    if (!t.to_datetime()) {
        SerializeError e(SerializeError::Kind::InvalidData);
        e.text = "time point outside the calendar (years " + std::to_string(min_year) + " to " +
                 std::to_string(max_year) + "): " + std::to_string(*v) + " microseconds since 1970";
        return std::unexpected(std::move(e));
    }
    return t;
}

// ---- TimePointSec ------------------------------------------------------------------

namespace {

Result<TimePointSec, TimeError> seconds_in_range(std::int64_t seconds) {
    // Only [0, 4'294'967'295] fits the uint32 store, so dates before 1970 and counts beyond that
    // are refused.
    if (seconds < 0 || seconds > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(TimeError::seconds_out_of_range(seconds));
    return TimePointSec(static_cast<std::uint32_t>(seconds));
}

}  // namespace

Result<TimePointSec, TimeError> TimePointSec::make(std::int32_t year, std::uint32_t month, std::uint32_t day,
                                                   std::uint32_t hour, std::uint32_t minute, std::uint32_t second) {
    const auto days = days_from_civil(year, month, day);
    if (!days) return std::unexpected(TimeError::ymd(year, month, day));
    // Second 60 is refused here as Hms, while the text path folds it into the next second.
    if (hour > 23 || minute > 59 || second > 59) return std::unexpected(TimeError::hms(hour, minute, second));
    return seconds_in_range(*days * sec_per_day + std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second);
}

Result<TimePointSec, TimeError> TimePointSec::from_str(std::string_view text) {
    auto instant = parse_instant(text);
    if (!instant) return std::unexpected(std::move(instant.error()));
    // nanos / 1'000'000'000 is 1 only for a leap second, which so moves to the next whole second.
    // Any other fraction is dropped.
    return seconds_in_range(instant->seconds + instant->nanos / 1'000'000'000);
}

DateTime TimePointSec::to_datetime() const {
    // The value is unsigned, so plain division gives the day and the second without the negative
    // adjustment TimePoint needs. The largest value falls in year 2106, well inside the calendar.
    return civil_from_days(value_ / sec_per_day, value_ % sec_per_day, 0);
}

Result<TimePointSec, SerializeError> TimePointSec::from_bin(ByteStream& in) {
    auto v = in.read_le<std::uint32_t>();
    if (!v) return std::unexpected(SerializeError::wrap(SerializeError::Kind::StreamError, std::move(v.error())));
    return TimePointSec(*v);
}

// ---- BlockTimestamp ----------------------------------------------------------------

Result<BlockTimestamp, TimeError> BlockTimestamp::from_str(std::string_view text) {
    auto instant = parse_instant(text);
    if (!instant) return std::unexpected(std::move(instant.error()));
    const std::int64_t ms = instant->seconds * 1000 + instant->nanos / 1'000'000;
    // Checked before dividing: an instant just before the epoch must not round to slot 0.
    const std::int64_t since_epoch = ms - epoch_ms;
    if (since_epoch < 0) return std::unexpected(TimeError::slot_out_of_range());
    // Rounds down to the slot that has begun, so any instant inside a slot maps to that slot's
    // start.
    const std::int64_t slot = since_epoch / slot_ms;
    if (slot > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(TimeError::slot_out_of_range());
    return BlockTimestamp(static_cast<std::uint32_t>(slot));
}

DateTime BlockTimestamp::to_datetime() const {
    // Turns the slot back into milliseconds since 1970, then into the day, the second of the day
    // and the leftover milliseconds as nanoseconds. A rest of 3'723'456 ms gives 01:02:03 and
    // 456'000'000 ns.
    const std::int64_t ms = epoch_ms + std::int64_t{value_} * slot_ms;
    const std::int64_t ms_per_day = sec_per_day * 1000;
    const std::int64_t rest = ms % ms_per_day;
    return civil_from_days(ms / ms_per_day, rest / 1000, static_cast<std::uint32_t>(rest % 1000) * 1'000'000);
}

Result<BlockTimestamp, SerializeError> BlockTimestamp::from_bin(ByteStream& in) {
    auto v = in.read_le<std::uint32_t>();
    if (!v) return std::unexpected(SerializeError::wrap(SerializeError::Kind::StreamError, std::move(v.error())));
    return BlockTimestamp(*v);
}

}  // namespace tovi
