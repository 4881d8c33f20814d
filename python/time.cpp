// The submodule tovi.time: TimePoint and TimePointSec.
#include "module.hpp"

#include <datetime.h>

#include <limits>


namespace tovi::py {
namespace {

// What differs between the two classes.
template <class T>
struct TimeClass;

template <>
struct TimeClass<TimePoint> {
    static constexpr Op op = Op::TimePointNew;
    static constexpr Py_ssize_t tuple_size = 7;
    static Result<TimePoint, TimeError> from_fields(std::int32_t y, const std::uint32_t* f) {
        return TimePoint::make(y, f[0], f[1], f[2], f[3], f[4], f[5]);
    }
    static Result<DateTime, TimeError> datetime(const TimePoint& t) { return t.to_datetime(); }
};

template <>
struct TimeClass<TimePointSec> {
    static constexpr Op op = Op::TimePointSecNew;
    static constexpr Py_ssize_t tuple_size = 6;
    static Result<TimePointSec, TimeError> from_fields(std::int32_t y, const std::uint32_t* f) {
        return TimePointSec::make(y, f[0], f[1], f[2], f[3], f[4]);
    }
    static Result<DateTime, TimeError> datetime(const TimePointSec& t) { return t.to_datetime(); }
};

// Reads a tuple item through __index__ into a machine integer of the given range.
bool tuple_int(PyObject* item, long long min, long long max, long long& out) {
    if (!PyIndex_Check(item)) return false;
    Ref index(PyNumber_Index(item));
    if (!index) {
        PyErr_Clear();
        return false;
    }
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return false;
    }
    if (v < min || v > max) return false;
    out = v;
    return true;
}

// A date-time tuple: exactly `size` items, year as i32, the rest as u32.
bool read_datetime_tuple(PyObject* obj, Py_ssize_t size, std::int32_t& year, std::uint32_t* fields) {
    if (!PyTuple_Check(obj) || PyTuple_GET_SIZE(obj) != size) return false;
    long long v;
    if (!tuple_int(PyTuple_GET_ITEM(obj, 0), std::numeric_limits<std::int32_t>::min(),
                   std::numeric_limits<std::int32_t>::max(), v))
        return false;
    year = static_cast<std::int32_t>(v);
    for (Py_ssize_t i = 1; i < size; ++i) {
        if (!tuple_int(PyTuple_GET_ITEM(obj, i), 0, std::numeric_limits<std::uint32_t>::max(), v)) return false;
        fields[i - 1] = static_cast<std::uint32_t>(v);
    }
    return true;
}

// Python's datetime C API, imported by the submodule's execution.
bool import_datetime() {
    if (PyDateTimeAPI == nullptr) PyDateTime_IMPORT;
    return PyDateTimeAPI != nullptr;
}

template <class T>
PyObject* make_time(PyObject* dt) {
    using C = TimeClass<T>;
    if (PyUnicode_Check(dt)) {
        std::string_view text;
        if (!str_view(dt, text)) return nullptr;
        auto t = T::from_str(text);
        if (!t) return raise_error(Op::Any, t.error());
        return make<T>(*t);
    }
    std::int32_t year;
    std::uint32_t fields[6] = {};
    if (PyDateTime_Check(dt)) {
        year = PyDateTime_GET_YEAR(dt);
        fields[0] = static_cast<std::uint32_t>(PyDateTime_GET_MONTH(dt));
        fields[1] = static_cast<std::uint32_t>(PyDateTime_GET_DAY(dt));
        fields[2] = static_cast<std::uint32_t>(PyDateTime_DATE_GET_HOUR(dt));
        fields[3] = static_cast<std::uint32_t>(PyDateTime_DATE_GET_MINUTE(dt));
        fields[4] = static_cast<std::uint32_t>(PyDateTime_DATE_GET_SECOND(dt));
        fields[5] = static_cast<std::uint32_t>(PyDateTime_DATE_GET_MICROSECOND(dt)) / 1000;
    } else if (!read_datetime_tuple(dt, C::tuple_size, year, fields)) {
        return raise_own(C::op, Failure::NotTime);
    }
    auto t = C::from_fields(year, fields);
    if (!t) return raise_error(Op::Any, t.error());
    return make<T>(*t);
}

template <auto Field>
auto read_field(const DateTime& dt) {
    if constexpr (std::is_member_object_pointer_v<decltype(Field)>)
        return dt.*Field;
    else
        return (dt.*Field)();
}

// One calendar field of the held value, from its UTC date-time at each access; a
// TimeError when the calendar cannot represent it (only a TimePoint decoded from
// far-out binary).
template <class T, auto Field>
Result<decltype(read_field<Field>(DateTime{})), TimeError> time_field(const T& t) {
    auto dt = TimeClass<T>::datetime(t);
    if (!dt) return std::unexpected(dt.error());
    return read_field<Field>(*dt);
}

template <class T>
PyObject* time_to_datetime(const T& t) {
    auto r = TimeClass<T>::datetime(t);
    if (!r) return raise_error(Op::Any, r.error());
    const DateTime& dt = *r;
    return PyDateTimeAPI->DateTime_FromDateAndTime(static_cast<int>(dt.year), static_cast<int>(dt.month),
                                                  static_cast<int>(dt.day), static_cast<int>(dt.hour),
                                                  static_cast<int>(dt.minute), static_cast<int>(dt.second),
                                                  static_cast<int>(dt.microsecond()), PyDateTime_TimeZone_UTC,
                                                  PyDateTimeAPI->DateTimeType);
}

template <class T>
std::string time_text(const T& t) {
    return t.to_string();
}

// A datetime compares when it is naive or its tzinfo equals timezone.utc.
int datetime_is_utc_or_naive(PyObject* dt) {
    PyObject* tz = PyDateTime_DATE_GET_TZINFO(dt);
    if (tz == Py_None) return 1;
    return PyObject_RichCompareBool(tz, PyDateTime_TimeZone_UTC, Py_EQ);
}

template <class T>
int time_equals(const T& mine, PyObject* other) {
    As<T> theirs(other);
    if (theirs.instance()) {
        if (!theirs) return -1;
        return mine == *theirs;
    }
    if (PyUnicode_Check(other)) {
        std::string_view text;
        const int usable = comparable_text(other, text);
        return usable <= 0 ? usable : mine.to_string() == text;
    }
    if (PyDateTime_Check(other)) {
        const int utc = datetime_is_utc_or_naive(other);
        if (utc <= 0) return utc;
        auto dt = TimeClass<T>::datetime(mine);
        if (!dt) return 0;
        return dt->year == PyDateTime_GET_YEAR(other) &&
               dt->month == static_cast<std::uint32_t>(PyDateTime_GET_MONTH(other)) &&
               dt->day == static_cast<std::uint32_t>(PyDateTime_GET_DAY(other)) &&
               dt->hour == static_cast<std::uint32_t>(PyDateTime_DATE_GET_HOUR(other)) &&
               dt->minute == static_cast<std::uint32_t>(PyDateTime_DATE_GET_MINUTE(other)) &&
               dt->second == static_cast<std::uint32_t>(PyDateTime_DATE_GET_SECOND(other)) &&
               dt->nanosecond == static_cast<std::uint32_t>(PyDateTime_DATE_GET_MICROSECOND(other)) * 1000u;
    }
    return 0;
}

const ClassDef<TimePoint,
               constructor<"TimePoint(dt)", &make_time<TimePoint>>,
               getter<"year", &time_field<TimePoint, &DateTime::year>>,
               getter<"month", &time_field<TimePoint, &DateTime::month>>,
               getter<"day", &time_field<TimePoint, &DateTime::day>>,
               getter<"hour", &time_field<TimePoint, &DateTime::hour>>,
               getter<"minute", &time_field<TimePoint, &DateTime::minute>>,
               getter<"second", &time_field<TimePoint, &DateTime::second>>,
               getter<"milli", &time_field<TimePoint, &DateTime::millisecond>>,
               method<"to_datetime($self)", &time_to_datetime<TimePoint>>,
               method<"__bytes__($self)", &binary<TimePoint>>,
               str_slot<&time_text<TimePoint>>,
               tagged_repr<&time_text<TimePoint>>,
               equality<&time_equals<TimePoint>>>
    time_point_class{"tovi.time.TimePoint"};

const ClassDef<TimePointSec,
               constructor<"TimePointSec(dt)", &make_time<TimePointSec>>,
               getter<"year", &time_field<TimePointSec, &DateTime::year>>,
               getter<"month", &time_field<TimePointSec, &DateTime::month>>,
               getter<"day", &time_field<TimePointSec, &DateTime::day>>,
               getter<"hour", &time_field<TimePointSec, &DateTime::hour>>,
               getter<"minute", &time_field<TimePointSec, &DateTime::minute>>,
               getter<"second", &time_field<TimePointSec, &DateTime::second>>,
               method<"to_datetime($self)", &time_to_datetime<TimePointSec>>,
               method<"__bytes__($self)", &binary<TimePointSec>>,
               str_slot<&time_text<TimePointSec>>,
               tagged_repr<&time_text<TimePointSec>>,
               equality<&time_equals<TimePointSec>>>
    time_point_sec_class{"tovi.time.TimePointSec"};

}  // namespace

TypeSlot& Class<TimePoint>::slot() {
    static TypeSlot slot(time_point_class.spec());
    return slot;
}

TypeSlot& Class<TimePointSec>::slot() {
    static TypeSlot slot(time_point_sec_class.spec());
    return slot;
}

int exec_time(PyObject* module) {
    if (!import_datetime()) return -1;
    if (add_class<TimePoint>(module) < 0) return -1;
    return add_class<TimePointSec>(module);
}

}  // namespace tovi::py
