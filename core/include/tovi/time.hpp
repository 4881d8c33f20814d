// Time points, all UTC:
//   TimePoint       signed 64-bit microseconds since 1970-01-01T00:00:00
//   TimePointSec    unsigned 32-bit seconds since 1970-01-01T00:00:00
//   BlockTimestamp  unsigned 32-bit count of 500 ms slots since 2000-01-01T00:00:00
//
// One text form for all three: "YYYY-MM-DDTHH:MM:SS.mmm" (milliseconds truncated, no
// zone). Years outside 0000-9999 get a sign and at least four digits ("+10000",
// "-0001"), which the parser reads back. The JSON form is that text as a string.
//
// The calendar is the proleptic Gregorian one of <chrono>, which covers the years
// -32767 to 32767. Text and calendar fields are only accepted inside that range; a
// TimePoint decoded from binary can lie outside it, and then has no calendar date:
// to_datetime() fails with NoSuchLocalTime and the text form is "No such local time".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tovi/bytes.hpp"
#include "tovi/error.hpp"
#include "tovi/json.hpp"

namespace tovi {

// The one error type of time points. Its kinds fall in four groups:
//  - the text parser: OutOfRange .. BadFormat, with the parser's fixed texts;
//  - calendar fields (`make`): Ymd, Hms, HmsMilli, which carry the rejected fields;
//  - an instant the type cannot hold: SecondsOutOfRange (TimePointSec) and
//    SlotOutOfRange (BlockTimestamp), from parsing and from `make` alike;
//  - NoSuchLocalTime: an instant without a calendar date (see above).
// None has a source. Layers that report a failed text parse ("cannot parse
// date/time") hold this error as their source, out-of-range kinds included.
class TimeError final : public Error {
public:
    enum class Kind {
        OutOfRange,   // "input is out of range"
        Impossible,   // "no possible date and time matching input"
        NotEnough,    // "input is not enough for unique date and time"
        Invalid,      // "input contains invalid characters"
        TooShort,     // "premature end of input"
        TooLong,      // "trailing input"
        BadFormat,    // "bad or unsupported format string"
        Ymd,
        Hms,
        HmsMilli,
        SecondsOutOfRange,
        SlotOutOfRange,
        NoSuchLocalTime,
        SecondsBeforeEpoch,
    };

    static TimeError parse(Kind k) { return TimeError(k); }
    static TimeError ymd(std::int32_t year, std::uint32_t month, std::uint32_t day) {
        TimeError e(Kind::Ymd);
        e.year = year;
        e.month = month;
        e.day = day;
        return e;
    }
    static TimeError hms(std::uint32_t hour, std::uint32_t min, std::uint32_t sec) {
        TimeError e(Kind::Hms);
        e.hour = hour;
        e.min = min;
        e.sec = sec;
        return e;
    }
    static TimeError hms_milli(std::uint32_t hour, std::uint32_t min, std::uint32_t sec, std::uint32_t milli) {
        TimeError e = hms(hour, min, sec);
        e.kind = Kind::HmsMilli;
        e.milli = milli;
        return e;
    }
    static TimeError seconds_out_of_range() { return TimeError(Kind::SecondsOutOfRange); }
    // An instant before 1970 for a count of seconds from 1970 (seconds_out_of_range after
    // the count's range).
    static TimeError seconds_out_of_range(std::int64_t seconds) {
        return TimeError(seconds < 0 ? Kind::SecondsBeforeEpoch : Kind::SecondsOutOfRange);
    }
    static TimeError slot_out_of_range() { return TimeError(Kind::SlotOutOfRange); }
    static TimeError no_such_local_time() { return TimeError(Kind::NoSuchLocalTime); }

    // A failure of the text parser proper (not of the range of the target type).
    bool is_parse_error() const noexcept { return kind <= Kind::BadFormat; }
    // A rejected calendar field (Ymd, Hms, HmsMilli).
    bool is_invalid_fields() const noexcept { return kind >= Kind::Ymd && kind <= Kind::HmsMilli; }

    std::string message() const override;

    Kind kind;
    std::int32_t year = 0;  // Ymd
    std::uint32_t month = 0, day = 0;  // Ymd
    std::uint32_t hour = 0, min = 0, sec = 0;  // Hms, HmsMilli
    std::uint32_t milli = 0;  // HmsMilli

private:
    explicit TimeError(Kind k) : kind(k) {}
};

// A UTC calendar date-time. `nanosecond` is below 1'000'000'000.
struct DateTime {
    std::int32_t year = 1970;
    std::uint32_t month = 1, day = 1;
    std::uint32_t hour = 0, minute = 0, second = 0;
    std::uint32_t nanosecond = 0;

    std::uint32_t microsecond() const noexcept { return nanosecond / 1000; }
    std::uint32_t millisecond() const noexcept { return nanosecond / 1'000'000; }
    // The text form (milliseconds truncated).
    std::string to_string() const;

    friend bool operator==(const DateTime&, const DateTime&) = default;
};

class TimePoint {
public:
    constexpr TimePoint() noexcept = default;
    constexpr explicit TimePoint(std::int64_t micros) noexcept : value_(micros) {}

    // From calendar fields. The date must exist (Ymd otherwise); hour <= 23,
    // minute <= 59, second <= 59, milli < 1000, except that milli may reach 1999 when
    // second is 59, a leap second that lands in the following second (HmsMilli otherwise).
    static Result<TimePoint, TimeError> make(std::int32_t year, std::uint32_t month, std::uint32_t day,
                                             std::uint32_t hour, std::uint32_t minute, std::uint32_t second,
                                             std::uint32_t milli);
    // Sub-microsecond digits are dropped.
    static Result<TimePoint, TimeError> from_str(std::string_view text);

    // Microseconds since 1970-01-01T00:00:00 UTC.
    constexpr std::int64_t value() const noexcept { return value_; }

    // NoSuchLocalTime when the instant lies outside the calendar's years.
    Result<DateTime, TimeError> to_datetime() const;
    // The text form, or "No such local time" when there is no calendar date.
    std::string to_string() const;
    JsonValue to_json() const { return JsonValue(to_string()); }

    void to_bin(Bytes& out) const { out.write_le(value_); }
    // InvalidData for an instant outside the calendar's years (it has no text form).
    static Result<TimePoint, SerializeError> from_bin(ByteStream& in);

    friend constexpr bool operator==(TimePoint, TimePoint) noexcept = default;

private:
    std::int64_t value_ = 0;
};

class TimePointSec {
public:
    constexpr TimePointSec() noexcept = default;
    constexpr explicit TimePointSec(std::uint32_t seconds) noexcept : value_(seconds) {}

    // From calendar fields: Ymd or Hms for fields that name no instant,
    // SecondsOutOfRange for an instant outside 1970-01-01T00:00:00..2106-02-07T06:28:15.
    static Result<TimePointSec, TimeError> make(std::int32_t year, std::uint32_t month, std::uint32_t day,
                                                std::uint32_t hour, std::uint32_t minute, std::uint32_t second);
    // The fraction of a second is dropped; SecondsOutOfRange as for make.
    static Result<TimePointSec, TimeError> from_str(std::string_view text);

    // Seconds since 1970-01-01T00:00:00 UTC.
    constexpr std::uint32_t value() const noexcept { return value_; }
    constexpr TimePoint to_time_point() const noexcept { return TimePoint(std::int64_t{value_} * 1'000'000); }

    DateTime to_datetime() const;
    std::string to_string() const { return to_datetime().to_string(); }
    JsonValue to_json() const { return JsonValue(to_string()); }

    void to_bin(Bytes& out) const { out.write_le(value_); }
    static Result<TimePointSec, SerializeError> from_bin(ByteStream& in);

    friend constexpr bool operator==(TimePointSec, TimePointSec) noexcept = default;

private:
    std::uint32_t value_ = 0;
};

class BlockTimestamp {
public:
    // 2000-01-01T00:00:00 UTC in milliseconds since 1970.
    static constexpr std::int64_t epoch_ms = 946'684'800'000;
    static constexpr std::int64_t slot_ms = 500;

    constexpr BlockTimestamp() noexcept = default;
    constexpr explicit BlockTimestamp(std::uint32_t slot) noexcept : value_(slot) {}

    // The slot holding the instant (time within the slot dropped); SlotOutOfRange for
    // an instant before 2000-01-01T00:00:00 or after 2068-01-19T03:14:07.999.
    static Result<BlockTimestamp, TimeError> from_str(std::string_view text);

    // The slot number.
    constexpr std::uint32_t value() const noexcept { return value_; }
    constexpr TimePoint to_time_point() const noexcept {
        return TimePoint((epoch_ms + std::int64_t{value_} * slot_ms) * 1000);
    }

    DateTime to_datetime() const;
    std::string to_string() const { return to_datetime().to_string(); }
    JsonValue to_json() const { return JsonValue(to_string()); }

    void to_bin(Bytes& out) const { out.write_le(value_); }
    static Result<BlockTimestamp, SerializeError> from_bin(ByteStream& in);

    friend constexpr bool operator==(BlockTimestamp, BlockTimestamp) noexcept = default;

private:
    std::uint32_t value_ = 0;
};

}  // namespace tovi
