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
// Reads a tuple item through __index__ into a machine integer of the given range;
// false with `why` telling what is wrong with it (and no exception set).
bool tuple_int(PyObject* item, long long min, long long max, long long& out, std::string& why) {
    Ref index(PyIndex_Check(item) ? PyNumber_Index(item) : nullptr);
    if (!index) {
        if (PyErr_Occurred()) {
            Ref exc(PyErr_GetRaisedException());
            Ref text(PyObject_Str(exc.get()));
            std::string_view view;
            if (text && str_view(text.get(), view)) why = view;
            PyErr_Clear();
        } else {
            Ref name(PyType_GetName(Py_TYPE(item)));
            std::string_view view;
            if (name && str_view(name.get(), view)) why = "'" + std::string(view) + "' object is not an integer";
            PyErr_Clear();
        }
        return false;
    }
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (v == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    if (overflow != 0 || v < min || v > max) {
        why = "not in " + std::to_string(min) + ".." + std::to_string(max);
        return false;
    }
    out = v;
    return true;
}

// A date-time tuple: exactly `size` items, year as i32, the rest as u32. A tuple that
// does not fit leaves in `why` where and why not ("dt[1]: not in 0..4294967295").
bool read_datetime_tuple(PyObject* obj, Py_ssize_t size, std::int32_t& year, std::uint32_t* fields, std::string& why) {
    if (!PyTuple_Check(obj)) return false;
    if (PyTuple_GET_SIZE(obj) != size) {
        why = "dt: " + std::to_string(size) + " items are needed, not " + std::to_string(PyTuple_GET_SIZE(obj));
        return false;
    }
    long long v;
    std::string item_why;
    for (Py_ssize_t i = 0; i < size; ++i) {
        const bool is_year = i == 0;
        if (!tuple_int(PyTuple_GET_ITEM(obj, i),
                       is_year ? std::numeric_limits<std::int32_t>::min() : 0,
                       is_year ? std::numeric_limits<std::int32_t>::max() : std::numeric_limits<std::uint32_t>::max(),
                       v, item_why)) {
            why = "dt[" + std::to_string(i) + "]: " + item_why;
            return false;
        }
        if (is_year)
            year = static_cast<std::int32_t>(v);
        else
            fields[i - 1] = static_cast<std::uint32_t>(v);
    }
    return true;
}

// Python's datetime C API, imported by the submodule's execution.
bool import_datetime() {
    if (PyDateTimeAPI == nullptr) PyDateTime_IMPORT;
    return PyDateTimeAPI != nullptr;
}

// The offset of an aware datetime from UTC in microseconds: 0 with `aware` false for a
// naive one (no tzinfo, or one whose utcoffset() is None). False with an exception set.
bool utc_offset(PyObject* dt, bool& aware, std::int64_t& micros) {
    aware = false;
    micros = 0;
    if (PyDateTime_DATE_GET_TZINFO(dt) == Py_None) return true;
    Ref offset(PyObject_CallMethod(dt, "utcoffset", nullptr));
    if (!offset) return false;
    if (offset.get() == Py_None) return true;
    if (!PyDelta_Check(offset.get())) {
        raise_not_instance(offset.get(), "timedelta");
        return false;
    }
    aware = true;
    micros = (std::int64_t{PyDateTime_DELTA_GET_DAYS(offset.get())} * 86400 + PyDateTime_DELTA_GET_SECONDS(offset.get())) *
                 1'000'000 +
             PyDateTime_DELTA_GET_MICROSECONDS(offset.get());
    return true;
}

// The instant a datetime stands for, in microseconds since the epoch: its fields read as
// UTC, less its offset when it is aware. `sub_milli` keeps the microseconds below the
// millisecond, which a TimePoint made from a datetime drops.
Result<std::int64_t, TimeError> datetime_micros(PyObject* dt, std::int64_t offset, bool sub_milli) {
    const auto micro = static_cast<std::uint32_t>(PyDateTime_DATE_GET_MICROSECOND(dt));
    auto t = TimePoint::make(PyDateTime_GET_YEAR(dt), static_cast<std::uint32_t>(PyDateTime_GET_MONTH(dt)),
                             static_cast<std::uint32_t>(PyDateTime_GET_DAY(dt)),
                             static_cast<std::uint32_t>(PyDateTime_DATE_GET_HOUR(dt)),
                             static_cast<std::uint32_t>(PyDateTime_DATE_GET_MINUTE(dt)),
                             static_cast<std::uint32_t>(PyDateTime_DATE_GET_SECOND(dt)), micro / 1000);
    if (!t) return std::unexpected(t.error());
    return t->value() + (sub_milli ? micro % 1000 : 0) - offset;
}

// An aware datetime: the instant it names, whatever its zone.
template <class T>
PyObject* make_time_from_instant(PyObject* dt, std::int64_t offset) {
    if constexpr (std::is_same_v<T, TimePoint>) {
        auto micros = datetime_micros(dt, offset, false);
        if (!micros) return raise_error(Op::Any, micros.error());
        return make<TimePoint>(TimePoint(*micros));
    } else {
        // Whole seconds: the instant, its fraction dropped.
        auto micros = datetime_micros(dt, offset, true);
        if (!micros) return raise_error(Op::Any, micros.error());
        const std::int64_t seconds = *micros >= 0 ? *micros / 1'000'000 : -((-*micros + 999'999) / 1'000'000);
        if (seconds < 0 || seconds > std::numeric_limits<std::uint32_t>::max())
            return raise_error(Op::Any, TimeError::seconds_out_of_range(seconds));
        return make<TimePointSec>(TimePointSec(static_cast<std::uint32_t>(seconds)));
    }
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
        bool aware;
        std::int64_t offset;
        if (!utc_offset(dt, aware, offset)) return nullptr;
        if (aware) return make_time_from_instant<T>(dt, offset);
        year = PyDateTime_GET_YEAR(dt);
        fields[0] = static_cast<std::uint32_t>(PyDateTime_GET_MONTH(dt));
        fields[1] = static_cast<std::uint32_t>(PyDateTime_GET_DAY(dt));
        fields[2] = static_cast<std::uint32_t>(PyDateTime_DATE_GET_HOUR(dt));
        fields[3] = static_cast<std::uint32_t>(PyDateTime_DATE_GET_MINUTE(dt));
        fields[4] = static_cast<std::uint32_t>(PyDateTime_DATE_GET_SECOND(dt));
        fields[5] = static_cast<std::uint32_t>(PyDateTime_DATE_GET_MICROSECOND(dt)) / 1000;
    } else {
        // The fixed message stays; what was wrong with a tuple goes in a note.
        std::string why;
        if (!read_datetime_tuple(dt, C::tuple_size, year, fields, why)) {
            raise_own(C::op, Failure::NotTime);
            if (!why.empty()) add_note(why);
            return nullptr;
        }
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

// The instant of the held value in microseconds.
std::int64_t micros_of(const TimePoint& t) { return t.value(); }
std::int64_t micros_of(const TimePointSec& t) { return t.to_time_point().value(); }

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
        // A naive datetime is read as UTC; an aware one compares the instant.
        bool aware;
        std::int64_t offset;
        if (!utc_offset(other, aware, offset)) return -1;
        auto theirs_micros = datetime_micros(other, offset, true);
        return theirs_micros && *theirs_micros == micros_of(mine);
    }
    return 0;
}

// Time points of one class are ordered by instant.
template <class T>
int time_order(const T& mine, PyObject* other, int& sign) {
    As<T> theirs(other);
    if (!theirs.instance()) return 0;
    if (!theirs) return -1;
    sign = mine.value() < theirs->value() ? -1 : mine.value() > theirs->value() ? 1 : 0;
    return 1;
}

// Hashed by instant as the equal UTC datetime is (to_datetime), so the two are one key.
// A naive datetime equals it too, but Python hashes naive datetimes apart from aware
// ones: no hash matches both. Outside datetime's years, by the microseconds.
template <class T>
Py_hash_t time_hash(const T& t) {
    Ref dt(time_to_datetime(t));
    if (dt) {
        const Py_hash_t h = PyObject_Hash(dt.get());
        if (h != -1) return h;
    }
    PyErr_Clear();
    return static_cast<Py_hash_t>(std::hash<std::int64_t>{}(micros_of(t)));
}

const ClassDef<TimePoint,
               constructor<"tovi.time.TimePoint", &make_time<TimePoint>>,
               getter<"tovi.time.TimePoint.year", &time_field<TimePoint, &DateTime::year>>,
               getter<"tovi.time.TimePoint.month", &time_field<TimePoint, &DateTime::month>>,
               getter<"tovi.time.TimePoint.day", &time_field<TimePoint, &DateTime::day>>,
               getter<"tovi.time.TimePoint.hour", &time_field<TimePoint, &DateTime::hour>>,
               getter<"tovi.time.TimePoint.minute", &time_field<TimePoint, &DateTime::minute>>,
               getter<"tovi.time.TimePoint.second", &time_field<TimePoint, &DateTime::second>>,
               getter<"tovi.time.TimePoint.milli", &time_field<TimePoint, &DateTime::millisecond>>,
               method<"tovi.time.TimePoint.to_datetime", &time_to_datetime<TimePoint>>,
               method<"tovi.time.TimePoint.__bytes__", &binary<TimePoint>>,
               pickling<&reduce_time_point>,
               str_slot<&time_text<TimePoint>>,
               tagged_repr<&time_text<TimePoint>>,
               equality<&time_equals<TimePoint>, &time_order<TimePoint>>,
               hash_slot<&time_hash<TimePoint>>>
    time_point_class{"tovi.time.TimePoint"};

const ClassDef<TimePointSec,
               constructor<"tovi.time.TimePointSec", &make_time<TimePointSec>>,
               getter<"tovi.time.TimePointSec.year", &time_field<TimePointSec, &DateTime::year>>,
               getter<"tovi.time.TimePointSec.month", &time_field<TimePointSec, &DateTime::month>>,
               getter<"tovi.time.TimePointSec.day", &time_field<TimePointSec, &DateTime::day>>,
               getter<"tovi.time.TimePointSec.hour", &time_field<TimePointSec, &DateTime::hour>>,
               getter<"tovi.time.TimePointSec.minute", &time_field<TimePointSec, &DateTime::minute>>,
               getter<"tovi.time.TimePointSec.second", &time_field<TimePointSec, &DateTime::second>>,
               method<"tovi.time.TimePointSec.to_datetime", &time_to_datetime<TimePointSec>>,
               method<"tovi.time.TimePointSec.__bytes__", &binary<TimePointSec>>,
               pickling<&reduce_time_point_sec>,
               str_slot<&time_text<TimePointSec>>,
               tagged_repr<&time_text<TimePointSec>>,
               equality<&time_equals<TimePointSec>, &time_order<TimePointSec>>,
               hash_slot<&time_hash<TimePointSec>>>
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
