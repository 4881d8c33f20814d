/*
 * Checks the three time types against shared JSON vectors and hand-picked cases: a signed
 * microsecond count from 1970, an unsigned second count from 1970, and an unsigned slot count of
 * half seconds from 2000. Every type goes through the same paths: parsing text with from_str,
 * building from fields with make, converting to the calendar with to_datetime, writing text and
 * JSON, and the binary form written by to_bin and read by from_bin. Failures are compared by their
 * full_error_message text, so the wording of every error is checked. The calendar spans years
 * -32767 to 32767, and the two constants mark its ends in microseconds.
 */
#include "tovi/time.hpp"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include "tovi/error.hpp"

using tovi::BlockTimestamp;
using tovi::DateTime;
using tovi::TimeError;
using tovi::TimePoint;
using tovi::TimePointSec;

namespace {

template <class T>
std::string hex_of(const T& value) {
    // Serializes through to_bin into a fresh buffer and returns the hex, so expectations can be
    // written as hex strings.
    tovi::Bytes out;
    value.to_bin(out);
    return out.to_hex();
}

template <class T>
T from_hex(const std::string& hex) {
    // Reads a value back from hex and requires the reader to consume every byte; leftover bytes
    // would mean the hex is longer than what the type reads.
    auto bytes = tovi::Bytes::from_hex(hex);
    EXPECT_TRUE(bytes.has_value()) << hex;
    tovi::ByteStream in(bytes->span());
    auto v = T::from_bin(in);
    EXPECT_TRUE(v.has_value()) << hex;
    EXPECT_EQ(in.remaining(), 0u);
    return *v;
}

template <class T>
std::string parse_error(std::string_view text) {
    // Returns the literal "parsed" on success, so a case that parses unexpectedly fails the
    // comparison with a readable value rather than an error text.
    auto v = T::from_str(text);
    if (v) return "parsed";
    return tovi::full_error_message(v.error());
}

// Both ends are inclusive: TimePoint::from_bin accepts exactly these values and refuses one
// microsecond beyond either.
constexpr std::int64_t kMaxCalendarMicros = 971890963199999999;    // 32767-12-31T23:59:59.999999
constexpr std::int64_t kMinCalendarMicros = -1096193779200000000;  // -32767-01-01T00:00:00

}  // namespace

// The shared vectors: value -> text and hex, hex -> value, text -> value.
TEST(TimeVectors, AllCases) {
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    // The path is built from TOVI_TEST_DATA, so the test depends on that macro naming the data
    // directory.
    ASSERT_EQ(parser.load(std::string(TOVI_TEST_DATA) + "/vectors/time.json").get(doc), simdjson::SUCCESS);
    simdjson::dom::array cases;
    ASSERT_EQ(doc["cases"].get(cases), simdjson::SUCCESS);
    std::size_t count = 0;
    for (simdjson::dom::element c : cases) {
        std::string_view type = c["type"].get_string().value();
        std::string text(c["text"].get_string().value());
        std::string value(c["value"].get_string().value());
        std::string hex(c["hex"].get_string().value());
        // A case may give "input" to parse in place of its printed text, and "text_parses_to" when
        // the text reads back to a different value, as when TimePoint text keeps only milliseconds
        // and drops the last three microsecond digits.
        std::string input = text;
        std::string_view s;
        if (c["input"].get(s) == simdjson::SUCCESS) input = s;
        std::string parsed_value = value;
        if (c["text_parses_to"].get(s) == simdjson::SUCCESS) parsed_value = s;
        // All cases run in one test, so the trace is what names the failing case.
        SCOPED_TRACE(std::string(type) + " " + input + " " + value);

        // The type_identity tags carry the time type and the integer type its constructor takes,
        // so the lambda's template parameters are deduced at each call below.
        auto check = [&]<class T, class Int>(std::type_identity<T>, std::type_identity<Int>) {
            const auto num = [](const std::string& digits) {
                Int n{};
                // from_chars must succeed and consume the whole string; for the uint32_t types a
                // leading "-" fails here, as does any value too large for Int.
                auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
                EXPECT_TRUE(ec == std::errc() && end == digits.data() + digits.size()) << digits;
                return n;
            };
            const T v(num(value));
            EXPECT_EQ(v.to_string(), text);
            EXPECT_EQ(v.to_json(), tovi::JsonValue(text));
            EXPECT_EQ(hex_of(v), hex);
            EXPECT_EQ(from_hex<T>(hex), v);
            // The parse check uses input, which may differ from the text the value prints.
            auto parsed = T::from_str(input);
            ASSERT_TRUE(parsed.has_value()) << tovi::full_error_message(parsed.error());
            EXPECT_EQ(parsed->value(), num(parsed_value));
        };
        if (type == "time_point") {
            check(std::type_identity<TimePoint>{}, std::type_identity<std::int64_t>{});
        } else if (type == "time_point_sec") {
            check(std::type_identity<TimePointSec>{}, std::type_identity<std::uint32_t>{});
        } else if (type == "block_timestamp_type") {
            check(std::type_identity<BlockTimestamp>{}, std::type_identity<std::uint32_t>{});
        } else {
            ADD_FAILURE() << "unknown type " << type;
        }
        ++count;
    }
    // A floor on the count catches a vector file that loads but has lost most of its cases.
    EXPECT_GT(count, 50u);
}

TEST(TimeParse, AcceptedForms) {
    struct Case {
        const char* text;
        std::int64_t micros;
    };
    for (auto c : {
             // Worked example: 2024-01-02T03:04:05 is 1704164645 seconds after 1970, times one
             // million microseconds. Fields may drop their leading zeros, seconds may be left out,
             // and a fraction keeps at most six digits without rounding, so .123456789 gives
             // 123456.
             Case{"2024-01-02T03:04:05", 1704164645000000},
             Case{"2024-01-02T03:04:05.000", 1704164645000000},
             Case{"2024-01-02T03:04", 1704164640000000},
             Case{"2024-1-2T3:4:5", 1704164645000000},
             Case{"2024-01-02T03:04:05.123456789", 1704164645123456},
             // Digits past the ninth are read and ignored.
             Case{"2024-01-02T03:04:05.1234567891999", 1704164645123456},
             Case{"2024-01-02T03:04:05.000001", 1704164645000001},
             // White space may precede each numeric field, ASCII or not.
             Case{" 2024- 01-\t2T 03: 4: 05", 1704164645000000},
             Case{"\xc2\xa0" "2024-01-02T\xe3\x80\x80" "03:04:05", 1704164645000000},
             // Short and signed years.
             Case{"1-01-01T00:00", -62135596800000000},
             Case{"0000-01-01T00:00", -62167219200000000},
             Case{"-0001-01-01T00:00", -62198755200000000},
             Case{"-1-01-01T00:00", -62198755200000000},
             Case{"+10000-01-01T00:00", 253402300800000000},
             Case{"+2024-01-02T03:04:05", 1704164645000000},
             Case{"+32767-12-31T23:59:59.999999", kMaxCalendarMicros},
             Case{"-32767-01-01T00:00", kMinCalendarMicros},
             // A leap second lands in the following second.
             Case{"2016-12-31T23:59:60", 1483228800000000},
             Case{"2016-12-31T23:59:60.25", 1483228800250000},
         }) {
        SCOPED_TRACE(c.text);
        auto tp = TimePoint::from_str(c.text);
        ASSERT_TRUE(tp.has_value()) << tovi::full_error_message(tp.error());
        EXPECT_EQ(tp->value(), c.micros);
    }
}

// When both patterns fail, the error is the one of the date-hour-minute pattern.
TEST(TimeParse, ErrorTexts) {
    struct Case {
        const char* text;
        const char* message;
    };
    for (auto c : {
             // For "2024-01-02T03:04:61" the date-hour-minute pattern stops after 03:04 and leaves
             // ":61", so a bad second reads as trailing input while a bad month, day, hour or
             // minute reads as out of range. A minute takes two digits, which is why "03:045"
             // leaves "5" behind.
             Case{"", "premature end of input"},
             Case{"2024-01-02", "premature end of input"},
             Case{"2024-01-02T03", "premature end of input"},
             Case{"2024-01-02T03:", "premature end of input"},
             Case{"2024-01-02T03:04:05Z", "trailing input"},
             Case{"2024-01-02T03:04:05.", "trailing input"},
             Case{"2024-01-02T03:04:5x", "trailing input"},
             Case{"2024-01-02T03:04:61", "trailing input"},
             Case{"2024-01-02T03:04:05 ", "trailing input"},
             Case{"2024-01-02T03:045", "trailing input"},
             Case{"2024-13-01T00:00", "input is out of range"},
             Case{"2024-00-01T00:00", "input is out of range"},
             Case{"2024-01-32T00:00", "input is out of range"},
             Case{"2024-01-01T24:00", "input is out of range"},
             Case{"2024-01-01T00:60", "input is out of range"},
             Case{"2023-02-29T00:00", "input is out of range"},
             Case{"2023-02-30T00:00:00", "input is out of range"},
             Case{"1900-02-29T00:00", "input is out of range"},
             Case{"+32768-01-01T00:00", "input is out of range"},
             Case{"-32768-01-01T00:00", "input is out of range"},
             // The leap second would land past the calendar's last day; the reported
             // error is the short pattern's.
             Case{"+32767-12-31T23:59:60", "trailing input"},
             Case{"+99999999999999999999-01-01T00:00", "input is out of range"},
             Case{"2024/01/02T03:04", "input contains invalid characters"},
             Case{"2024-01-02 03:04", "input contains invalid characters"},
             Case{"20245-01-02T03:04", "input contains invalid characters"},
             Case{"2024-011-02T03:04", "input contains invalid characters"},
             Case{"x2024-01-02T03:04", "input contains invalid characters"},
             Case{"+-2024-01-02T03:04", "input contains invalid characters"},
             Case{"-", "premature end of input"},
             Case{"\xff", "input contains invalid characters"},
         }) {
        SCOPED_TRACE(c.text);
        auto tp = TimePoint::from_str(c.text);
        ASSERT_FALSE(tp.has_value());
        // is_parse_error sets these text errors apart from field errors and from u32 range errors
        // such as SecondsOutOfRange.
        EXPECT_TRUE(tp.error().is_parse_error());
        EXPECT_EQ(tovi::full_error_message(tp.error()), c.message);
        // The three types share the parser and its errors.
        EXPECT_EQ(parse_error<TimePointSec>(c.text), c.message);
        EXPECT_EQ(parse_error<BlockTimestamp>(c.text), c.message);
    }
}

TEST(TimeParse, TimePointSecRange) {
    constexpr const char* too_far = "date too far in the future: number of seconds exceeds `u32` capacity";
    constexpr const char* too_early = "date before 1970: number of seconds is negative and does not fit `u32`";
    // The fraction is dropped before the range check, so .999 after the last second still fits;
    // 4294967295 is the u32 maximum.
    EXPECT_EQ(TimePointSec::from_str("2106-02-07T06:28:15.999")->value(), 4294967295u);
    EXPECT_EQ(TimePointSec::from_str("1970-01-01T00:00")->value(), 0u);
    for (const char* text : {"2106-02-07T06:28:16", "+32767-01-01T00:00"}) {
        SCOPED_TRACE(text);
        auto v = TimePointSec::from_str(text);
        ASSERT_FALSE(v.has_value());
        EXPECT_EQ(v.error().kind, TimeError::Kind::SecondsOutOfRange);
        EXPECT_EQ(tovi::full_error_message(v.error()), too_far);
    }
    // Even one millisecond before 1970 is refused: the fraction is not cut toward zero into second
    // 0.
    for (const char* text : {"1969-12-31T23:59:59", "1969-12-31T23:59:59.999", "-32767-01-01T00:00"}) {
        SCOPED_TRACE(text);
        auto v = TimePointSec::from_str(text);
        ASSERT_FALSE(v.has_value());
        EXPECT_EQ(v.error().kind, TimeError::Kind::SecondsBeforeEpoch);
        EXPECT_EQ(tovi::full_error_message(v.error()), too_early);
    }
    // The fraction is dropped; a leap second counts as the next second.
    EXPECT_EQ(TimePointSec::from_str("2024-01-02T03:04:05.999")->value(), 1704164645u);
    // Second 60 of 03:04 becomes 03:05:00, which is 1704164645 + 55.
    EXPECT_EQ(TimePointSec::from_str("2024-01-02T03:04:60")->value(), 1704164700u);
}

TEST(TimeParse, BlockTimestampRange) {
    constexpr const char* too_far = "timestamp too far in the future to fit block slot in a `u32`";
    struct Case {
        const char* text;
        std::uint32_t slot;
    };
    // Slots count half seconds from 2000-01-01T00:00:00, and the fraction is cut down to the half
    // second: .999 and .499 differ by one slot, and 1514959691 prints back as 03:04:05.500.
    for (auto c : {Case{"2024-01-02T03:04:05.999", 1514959691}, Case{"2024-01-02T03:04:05.499", 1514959690},
                   Case{"2000-01-01T00:00:00.499", 0}, Case{"2068-01-19T03:14:07.999", 4294967295}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(BlockTimestamp::from_str(c.text)->value(), c.slot);
    }
    // Just before 2000 must not round towards slot 0.
    for (const char* text : {"1999-12-31T23:59:59.999", "1999-12-31T23:59:59.5", "1969-12-31T23:59:59",
                             "2068-01-19T03:14:08", "-32767-01-01T00:00", "+32767-12-31T23:59"}) {
        SCOPED_TRACE(text);
        auto v = BlockTimestamp::from_str(text);
        ASSERT_FALSE(v.has_value());
        EXPECT_EQ(v.error().kind, TimeError::Kind::SlotOutOfRange);
        EXPECT_EQ(tovi::full_error_message(v.error()), too_far);
    }
    EXPECT_EQ(BlockTimestamp::from_str("2024-01-02T03:04:05.999")->to_string(), "2024-01-02T03:04:05.500");
}

TEST(TimeMake, TimePointFields) {
    // make takes milliseconds as its last field; 1969-12-31T23:59:59.999 is -1000 microseconds.
    EXPECT_EQ(TimePoint::make(2024, 1, 2, 3, 4, 5, 123)->value(), 1704164645123000);
    EXPECT_EQ(TimePoint::make(1969, 12, 31, 23, 59, 59, 999)->value(), -1000);
    EXPECT_EQ(TimePoint::make(2024, 2, 29, 0, 0, 0, 0)->value(), 1709164800000000);
    // Leap second: milli up to 1999 when second is 59.
    EXPECT_EQ(TimePoint::make(2024, 1, 1, 0, 0, 59, 1500)->value(), 1704067260500000);
    // The extra second carries into the minute, so 00:00:59 plus 1500 ms is the same instant as
    // 00:01:00.500.
    EXPECT_EQ(*TimePoint::make(2024, 1, 1, 0, 0, 59, 1500), *TimePoint::from_str("2024-01-01T00:01:00.500"));
    // Milliseconds cannot reach the calendar's last microsecond, only its last millisecond, hence
    // kMaxCalendarMicros - 999.
    EXPECT_EQ(TimePoint::make(32767, 12, 31, 23, 59, 59, 999)->value(), kMaxCalendarMicros - 999);
    EXPECT_EQ(TimePoint::make(-32767, 1, 1, 0, 0, 0, 0)->value(), kMinCalendarMicros);

    struct Case {
        std::int32_t y;
        std::uint32_t mo, d, h, mi, s, ms;
        const char* message;
    };
    for (auto c : {
             // Each message echoes the fields as given, unpadded and in decimal, so even a value
             // like 4294967295 hours appears verbatim.
             Case{2023, 2, 29, 0, 0, 0, 0, "Invalid year-month-day: 2023-2-29"},
             Case{2024, 13, 1, 0, 0, 0, 0, "Invalid year-month-day: 2024-13-1"},
             Case{2024, 0, 1, 0, 0, 0, 0, "Invalid year-month-day: 2024-0-1"},
             Case{2024, 4, 31, 0, 0, 0, 0, "Invalid year-month-day: 2024-4-31"},
             Case{2024, 1, 0, 0, 0, 0, 0, "Invalid year-month-day: 2024-1-0"},
             // Wider than the eight bits <chrono> keeps for month and day.
             Case{2024, 257, 1, 0, 0, 0, 0, "Invalid year-month-day: 2024-257-1"},
             Case{2024, 1, 257, 0, 0, 0, 0, "Invalid year-month-day: 2024-1-257"},
             Case{-40000, 1, 1, 0, 0, 0, 0, "Invalid year-month-day: -40000-1-1"},
             Case{32768, 1, 1, 0, 0, 0, 0, "Invalid year-month-day: 32768-1-1"},
             // The date is checked before the time.
             Case{2023, 2, 30, 24, 0, 0, 0, "Invalid year-month-day: 2023-2-30"},
             Case{2024, 1, 1, 0, 0, 0, 1000, "Invalid hour:minute:second.milli: 0:0:0.1000"},
             Case{2024, 1, 1, 0, 0, 58, 1500, "Invalid hour:minute:second.milli: 0:0:58.1500"},
             Case{2024, 1, 1, 0, 0, 59, 2000, "Invalid hour:minute:second.milli: 0:0:59.2000"},
             Case{2024, 1, 1, 24, 0, 0, 0, "Invalid hour:minute:second.milli: 24:0:0.0"},
             Case{2024, 1, 1, 0, 60, 0, 0, "Invalid hour:minute:second.milli: 0:60:0.0"},
             Case{2024, 1, 1, 0, 0, 60, 0, "Invalid hour:minute:second.milli: 0:0:60.0"},
             Case{2024, 1, 1, 4294967295, 0, 0, 0, "Invalid hour:minute:second.milli: 4294967295:0:0.0"},
             Case{32767, 12, 31, 23, 59, 59, 1000, "Invalid hour:minute:second.milli: 23:59:59.1000"},
         }) {
        SCOPED_TRACE(c.message);
        auto tp = TimePoint::make(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms);
        ASSERT_FALSE(tp.has_value());
        // is_invalid_fields sets field errors apart from parse errors, and the message names which
        // group of fields failed.
        EXPECT_TRUE(tp.error().is_invalid_fields());
        EXPECT_EQ(tovi::full_error_message(tp.error()), c.message);
    }
}

TEST(TimeMake, TimePointSecFields) {
    EXPECT_EQ(TimePointSec::make(2024, 1, 2, 3, 4, 5)->value(), 1704164645u);
    EXPECT_EQ(TimePointSec::make(2106, 2, 7, 6, 28, 15)->value(), 4294967295u);
    EXPECT_EQ(TimePointSec::make(1970, 1, 1, 0, 0, 0)->value(), 0u);

    struct Case {
        std::int32_t y;
        std::uint32_t mo, d, h, mi, s;
        const char* message;
    };
    for (auto c : {
             // Field errors are reported before the u32 range checks, as the year -5 case shows;
             // the range errors use the same texts as the parser, and 06:28:16 on 2106-02-07 is
             // one second past 4294967295.
             Case{2024, 2, 30, 0, 0, 0, "Invalid year-month-day: 2024-2-30"},
             Case{-5, 2, 30, 0, 0, 0, "Invalid year-month-day: -5-2-30"},
             Case{2024, 1, 1, 24, 0, 0, "Invalid hour:minute:second: 24:0:0"},
             Case{2024, 1, 1, 0, 0, 60, "Invalid hour:minute:second: 0:0:60"},
             Case{2106, 2, 7, 6, 28, 16, "date too far in the future: number of seconds exceeds `u32` capacity"},
             Case{1969, 12, 31, 23, 59, 59, "date before 1970: number of seconds is negative and does not fit `u32`"},
             Case{-32767, 1, 1, 0, 0, 0, "date before 1970: number of seconds is negative and does not fit `u32`"},
         }) {
        SCOPED_TRACE(c.message);
        auto v = TimePointSec::make(c.y, c.mo, c.d, c.h, c.mi, c.s);
        ASSERT_FALSE(v.has_value());
        EXPECT_EQ(tovi::full_error_message(v.error()), c.message);
    }
}

TEST(TimeCalendar, ToDateTime) {
    struct Case {
        std::int64_t micros;
        DateTime dt;
    };
    for (auto c : {
             // The DateTime's last field is nanoseconds, so microseconds show up as multiples of
             // 1000. Negative counts are floored toward the past: -1 gives 23:59:59.999999 of the
             // day before, and -86400000001 falls on 12-30.
             Case{0, {1970, 1, 1, 0, 0, 0, 0}},
             Case{-1, {1969, 12, 31, 23, 59, 59, 999999000}},
             Case{-86400000000, {1969, 12, 31, 0, 0, 0, 0}},
             Case{-86400000001, {1969, 12, 30, 23, 59, 59, 999999000}},
             Case{1704164645123456, {2024, 1, 2, 3, 4, 5, 123456000}},
             Case{-62198755200000000, {-1, 1, 1, 0, 0, 0, 0}},
             Case{kMaxCalendarMicros, {32767, 12, 31, 23, 59, 59, 999999000}},
             Case{kMinCalendarMicros, {-32767, 1, 1, 0, 0, 0, 0}},
         }) {
        SCOPED_TRACE(c.micros);
        auto dt = TimePoint(c.micros).to_datetime();
        ASSERT_TRUE(dt.has_value());
        EXPECT_EQ(*dt, c.dt);
    }
    // The u32 types convert at their maximum without failing; slot 4294967295 is odd, so it falls
    // on a half second.
    EXPECT_EQ(TimePointSec(4294967295).to_datetime(), (DateTime{2106, 2, 7, 6, 28, 15, 0}));
    EXPECT_EQ(BlockTimestamp(4294967295).to_datetime(), (DateTime{2068, 1, 19, 3, 14, 7, 500000000}));
    EXPECT_EQ(BlockTimestamp(1).to_datetime(), (DateTime{2000, 1, 1, 0, 0, 0, 500000000}));
    // to_time_point gives the same instant as parsing the text: slot 3 is 1.5 seconds after 2000.
    EXPECT_EQ(BlockTimestamp(3).to_time_point(), *TimePoint::from_str("2000-01-01T00:00:01.5"));
    EXPECT_EQ(TimePointSec(1704164645).to_time_point(), *TimePoint::from_str("2024-01-02T03:04:05"));
}

TEST(TimeText, YearsOutsideFourDigitsRoundTrip) {
    struct Case {
        std::int64_t micros;
        const char* text;
        std::int64_t parsed;
    };
    for (auto c : {
             // Text always has at least four year digits, with a sign only below year 0 or above
             // 9999, and exactly three fraction digits, so reading it back can lose up to 999
             // microseconds.
             Case{-62198755200000000, "-0001-01-01T00:00:00.000", -62198755200000000},
             Case{-62167219200000000, "0000-01-01T00:00:00.000", -62167219200000000},
             Case{-62135596800000000, "0001-01-01T00:00:00.000", -62135596800000000},
             Case{253402300800000000, "+10000-01-01T00:00:00.000", 253402300800000000},
             Case{kMaxCalendarMicros, "+32767-12-31T23:59:59.999", kMaxCalendarMicros - 999},
             Case{kMinCalendarMicros, "-32767-01-01T00:00:00.000", kMinCalendarMicros},
             // Milliseconds are truncated towards the past, also before 1970.
             Case{-1, "1969-12-31T23:59:59.999", -1000},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TimePoint(c.micros).to_string(), c.text);
        auto back = TimePoint::from_str(c.text);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->value(), c.parsed);
    }
}

// An instant the calendar cannot name (made in C++ only: the binary reader refuses it):
// no crash, a fixed text.
TEST(TimeText, BeyondTheCalendar) {
    for (std::int64_t micros : {kMaxCalendarMicros + 1, kMinCalendarMicros - 1, std::numeric_limits<std::int64_t>::max(),
                                std::numeric_limits<std::int64_t>::min()}) {
        SCOPED_TRACE(micros);
        const TimePoint tp(micros);
        // Text and JSON fall back to a fixed string, while to_datetime reports the same case as an
        // error of kind NoSuchLocalTime.
        EXPECT_EQ(tp.to_string(), "No such local time");
        EXPECT_EQ(tp.to_json(), tovi::JsonValue("No such local time"));
        auto dt = tp.to_datetime();
        ASSERT_FALSE(dt.has_value());
        EXPECT_EQ(dt.error().kind, TimeError::Kind::NoSuchLocalTime);
        EXPECT_EQ(tovi::full_error_message(dt.error()), "No such local time");
    }
}

TEST(TimeBinary, ShortInputAndAnyBitPattern) {
    // Seven bytes are one short of the eight a TimePoint reads.
    const std::uint8_t bytes[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    {
        tovi::ByteStream in(bytes);
        auto v = TimePoint::from_bin(in);
        ASSERT_FALSE(v.has_value());
        EXPECT_EQ(tovi::full_error_message(v.error()),
                  "stream error: stream ended, tried to read 8 byte(s) but only 7 available");
        // A failed read leaves the stream position where it was.
        EXPECT_EQ(in.position(), 0u);
    }
    {
        // Three bytes cannot fill the four bytes that each of these two types reads.
        tovi::ByteStream in(std::span(bytes, 3));
        EXPECT_FALSE(TimePointSec::from_bin(in).has_value());
        EXPECT_FALSE(BlockTimestamp::from_bin(in).has_value());
    }
    // A time point reads only within the calendar's years: past them it has no text
    // form that would read back.
    for (std::int64_t micros : {kMinCalendarMicros, kMaxCalendarMicros}) {
        tovi::Bytes bin;
        // write_le produces the little-endian layout that from_bin reads.
        bin.write_le(micros);
        EXPECT_EQ(from_hex<TimePoint>(bin.to_hex()).value(), micros);
    }
    for (std::int64_t micros : {kMaxCalendarMicros + 1, std::int64_t{1} << 60, kMinCalendarMicros - 1,
                                std::numeric_limits<std::int64_t>::min()}) {
        tovi::Bytes bin;
        bin.write_le(micros);
        tovi::ByteStream in(bin.span());
        auto v = TimePoint::from_bin(in);
        ASSERT_FALSE(v.has_value()) << micros;
        // The message carries the raw count that was read.
        EXPECT_EQ(tovi::full_error_message(v.error()), "time point outside the calendar (years -32767 to 32767): " +
                                                           std::to_string(micros) + " microseconds since 1970");
    }
    // Any 32-bit pattern reads for the two unsigned types; only TimePoint has a range check on
    // reading.
    EXPECT_EQ(from_hex<TimePointSec>("ffffffff").value(), 4294967295u);
    EXPECT_EQ(from_hex<BlockTimestamp>("ffffffff").value(), 4294967295u);
}
