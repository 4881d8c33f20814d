// The submodule tovi.time: TimePoint and TimePointSec.
#include "module.hpp"

#include <datetime.h>

#include <limits>

#include "support/binding.hpp"
#include "support/classes.hpp"
#include "support/errors.hpp"
#include "tovi/time.hpp"

namespace tovi::py {
namespace {

using PyTimePoint = Instance<TimePoint>;
using PyTimePointSec = Instance<TimePointSec>;

// What differs between the two classes.
template <class T>
struct TimeClass;

template <>
struct TimeClass<TimePoint> {
    static constexpr const char* display = "TimePoint";
    static constexpr Py_ssize_t tuple_size = 7;
    static constexpr const char* wrong_kind =
        "need a string, a datetime or a tuple (year, month, day, hour, minute, second, millisecond)";
    static Result<TimePoint, TimeError> from_fields(std::int32_t y, const std::uint32_t* f) {
        return TimePoint::make(y, f[0], f[1], f[2], f[3], f[4], f[5]);
    }
    static Result<DateTime, TimeError> datetime(const TimePoint& t) { return t.to_datetime(); }
};

template <>
struct TimeClass<TimePointSec> {
    static constexpr const char* display = "TimePointSec";
    static constexpr Py_ssize_t tuple_size = 6;
    static constexpr const char* wrong_kind =
        "need a string, a datetime or a tuple (year, month, day, hour, minute, second)";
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

template <class T>
PyObject* time_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    using C = TimeClass<T>;
    return guard(
        [&]() -> PyObject* {
            static const char* const params[] = {"dt"};
            PyObject* dt;
            if (!bind_args(Params{C::display, params, 1}, args, kwargs, &dt)) return nullptr;
            if (PyUnicode_Check(dt)) {
                std::string_view text;
                if (!str_view(dt, text)) return nullptr;
                auto t = T::from_str(text);
                if (!t) return raise(PyExc_ValueError, t.error());
                return make_instance(type, *t);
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
                PyErr_SetString(PyExc_ValueError, C::wrong_kind);
                return nullptr;
            }
            auto t = C::from_fields(year, fields);
            if (!t) return raise(PyExc_ValueError, t.error());
            return make_instance(type, *t);
        },
        nullptr);
}

// The UTC calendar fields of the held value; null with ValueError when the calendar
// cannot represent it (only a TimePoint decoded from far-out binary).
template <class T>
bool fields_of(PyObject* self, DateTime& out) {
    SharedBorrow borrow(instance<T>(self)->borrow);
    if (!borrow) return false;
    auto dt = TimeClass<T>::datetime(instance<T>(self)->value);
    if (!dt) {
        raise(PyExc_ValueError, dt.error());
        return false;
    }
    out = *dt;
    return true;
}

template <class T, int Field>
PyObject* time_get(PyObject* self, void*) {
    DateTime dt;
    if (!fields_of<T>(self, dt)) return nullptr;
    switch (Field) {
        case 0: return PyLong_FromLong(dt.year);
        case 1: return PyLong_FromUnsignedLong(dt.month);
        case 2: return PyLong_FromUnsignedLong(dt.day);
        case 3: return PyLong_FromUnsignedLong(dt.hour);
        case 4: return PyLong_FromUnsignedLong(dt.minute);
        case 5: return PyLong_FromUnsignedLong(dt.second);
        default: return PyLong_FromUnsignedLong(dt.millisecond());
    }
}

template <class T>
PyObject* time_to_datetime(PyObject* self, PyObject*) {
    DateTime dt;
    if (!fields_of<T>(self, dt)) return nullptr;
    return PyDateTimeAPI->DateTime_FromDateAndTime(static_cast<int>(dt.year), static_cast<int>(dt.month),
                                                  static_cast<int>(dt.day), static_cast<int>(dt.hour),
                                                  static_cast<int>(dt.minute), static_cast<int>(dt.second),
                                                  static_cast<int>(dt.microsecond()), PyDateTime_TimeZone_UTC,
                                                  PyDateTimeAPI->DateTimeType);
}

template <class T>
PyObject* time_str(PyObject* self) {
    return guard(
        [&]() -> PyObject* {
            SharedBorrow borrow(instance<T>(self)->borrow);
            if (!borrow) return nullptr;
            return new_str(instance<T>(self)->value.to_string());
        },
        nullptr);
}

template <class T>
PyObject* time_repr(PyObject* self) {
    return guard(
        [&]() -> PyObject* {
            SharedBorrow borrow(instance<T>(self)->borrow);
            if (!borrow) return nullptr;
            return class_repr(self, instance<T>(self)->value.to_string());
        },
        nullptr);
}

template <class T>
PyObject* time_bytes(PyObject* self, PyObject*) {
    SharedBorrow borrow(instance<T>(self)->borrow);
    if (!borrow) return nullptr;
    Bytes out;
    instance<T>(self)->value.to_bin(out);
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(out.data()), static_cast<Py_ssize_t>(out.size()));
}

// A datetime compares when it is naive or its tzinfo equals timezone.utc.
int datetime_is_utc_or_naive(PyObject* dt) {
    PyObject* tz = PyDateTime_DATE_GET_TZINFO(dt);
    if (tz == Py_None) return 1;
    return PyObject_RichCompareBool(tz, PyDateTime_TimeZone_UTC, Py_EQ);
}

template <class T>
int time_equals(PyObject* self, PyObject* other) {
    SharedBorrow borrow(instance<T>(self)->borrow);
    if (!borrow) return -1;
    const T& mine = instance<T>(self)->value;
    if (Py_IS_TYPE(other, Py_TYPE(self))) {
        SharedBorrow theirs(instance<T>(other)->borrow);
        if (!theirs) return -1;
        return mine == instance<T>(other)->value;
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

#define TOVI_TIME_GETTERS(T)                                                  \
    {"year", time_get<T, 0>, nullptr, nullptr, nullptr},                      \
        {"month", time_get<T, 1>, nullptr, nullptr, nullptr},                 \
        {"day", time_get<T, 2>, nullptr, nullptr, nullptr},                   \
        {"hour", time_get<T, 3>, nullptr, nullptr, nullptr},                  \
        {"minute", time_get<T, 4>, nullptr, nullptr, nullptr},                \
        {"second", time_get<T, 5>, nullptr, nullptr, nullptr}

PyGetSetDef time_point_getset[] = {
    TOVI_TIME_GETTERS(TimePoint),
    {"milli", time_get<TimePoint, 6>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef time_point_sec_getset[] = {
    TOVI_TIME_GETTERS(TimePointSec),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
#undef TOVI_TIME_GETTERS

template <class T>
PyMethodDef time_methods[] = {
    {"to_datetime", time_to_datetime<T>, METH_NOARGS, PyDoc_STR("to_datetime($self)\n--\n\n")},
    {"__bytes__", time_bytes<T>, METH_NOARGS, PyDoc_STR("__bytes__($self)\n--\n\n")},
    {nullptr, nullptr, 0, nullptr},
};

template <class T>
PyType_Slot time_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(time_new<T>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<T>)},
    {Py_tp_str, reinterpret_cast<void*>(time_str<T>)},
    {Py_tp_repr, reinterpret_cast<void*>(time_repr<T>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(equality_compare<time_equals<T>>)},
    {Py_tp_methods, time_methods<T>},
    {Py_tp_getset, std::is_same_v<T, TimePoint> ? time_point_getset : time_point_sec_getset},
    {Py_tp_doc, const_cast<char*>(std::is_same_v<T, TimePoint> ? "TimePoint(dt)\n--\n\n" : "TimePointSec(dt)\n--\n\n")},
    {0, nullptr},
};

PyType_Spec time_point_spec = {"tovi.time.TimePoint", sizeof(PyTimePoint), 0, class_flags, time_slots<TimePoint>};
PyType_Spec time_point_sec_spec = {"tovi.time.TimePointSec", sizeof(PyTimePointSec), 0, class_flags,
                                   time_slots<TimePointSec>};

TypeSlot& time_point_slot() {
    static TypeSlot slot(&time_point_spec);
    return slot;
}

TypeSlot& time_point_sec_slot() {
    static TypeSlot slot(&time_point_sec_spec);
    return slot;
}

bool import_datetime() {
    if (PyDateTimeAPI == nullptr) PyDateTime_IMPORT;
    return PyDateTimeAPI != nullptr;
}

}  // namespace

PyObject* wrap_time_point_sec(TimePointSec value) {
    if (!import_datetime()) return nullptr;
    PyTypeObject* type = time_point_sec_slot().get();
    if (type == nullptr) return nullptr;
    return make_instance(type, value);
}

int exec_time(PyObject* module) {
    if (!import_datetime()) return -1;
    if (add_class(module, time_point_slot()) < 0) return -1;
    return add_class(module, time_point_sec_slot());
}

}  // namespace tovi::py
