// Owned references and small helpers shared by every class of the module.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string_view>
#include <utility>

namespace tovi::py {

// An owned (strong) reference; releases it on destruction.
class Ref {
public:
    Ref() noexcept = default;
    explicit Ref(PyObject* owned) noexcept : p_(owned) {}
    static Ref borrow(PyObject* borrowed) noexcept {
        Py_XINCREF(borrowed);
        return Ref(borrowed);
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(p_);
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    PyObject* get() const noexcept { return p_; }
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

inline PyObject* new_str(std::string_view text) {
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// The UTF-8 text of a str, or an empty view with an exception set.
inline bool str_view(PyObject* s, std::string_view& out) {
    // An ASCII str is its own UTF-8, read in place.
    if (PyUnicode_IS_COMPACT_ASCII(s)) {
        out = std::string_view(static_cast<const char*>(PyUnicode_DATA(s)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(s)));
        return true;
    }
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(s, &n);
    if (p == nullptr) return false;
    out = std::string_view(p, static_cast<std::size_t>(n));
    return true;
}

// For comparisons with text: 1 with the UTF-8 view of `s`, 0 when `s` has no UTF-8
// form (a lone surrogate: no name or time prints as it), -1 with another error set.
inline int comparable_text(PyObject* s, std::string_view& out) {
    if (str_view(s, out)) return 1;
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return -1;
    PyErr_Clear();
    return 0;
}

}  // namespace tovi::py
