// Binding by construction. A class of the module is a PyType_Spec plus a table
// of one-line entries, each made from a C++ function:
//
//   const ClassDef<Transaction,
//                  constructor<"tovi.chain.Transaction", &make_transaction>,
//                  getter<"tovi.chain.Transaction.delay_sec", &Transaction::delay_sec>,
//                  method<"tovi.chain.Transaction.link", &link, Op::TransactionLink>,
//                  method<"tovi.chain.Transaction.__bytes__", &binary<Transaction>>,
//                  repr_slot<&transaction_repr>>
//       transaction_class{"tovi.chain.Transaction"};
//
// Entries name their Python object by its dotted name: its signature and docstring are
// the ones of python/tovi-stubs (docstrings.hpp, generated from the stubs at build
// time), so that help(), the calls accepted and the type stubs agree.
//
// Every entry point the templates generate binds its arguments from the signature
// (support/binding.hpp), takes the borrow of `self` that its first parameter asks for
// (`const Core&` shared, `Core&` exclusive, `Self<Core>` shared with the object), calls
// the function, converts its result (to_py below; a Result's error goes through the
// error table under the entry's operation) and runs all of it inside `entry`: `guard`,
// so that nothing escapes as a C++ exception and nothing allocates outside the
// boundary, after following the logging configuration, so that whatever core code the
// call runs logs as `logging` is set at that moment (one load while it stays as it was).
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <vector>

#include "docstrings.hpp"
#include "log_bridge.hpp"
#include "support/binding.hpp"
#include "support/borrow.hpp"
#include "support/errors.hpp"
#include "support/ref.hpp"
#include "support/signature.hpp"
#include "tovi/bytes.hpp"
#include "tovi/error.hpp"
#include "tovi/name.hpp"

namespace tovi {
class JsonValue;
class Transaction;
}

namespace tovi::py {

// The body of every entry point (see above).
template <class F>
auto entry(F&& body, decltype(body()) on_error) noexcept -> decltype(body()) {
    return guard(
        [&]() -> decltype(body()) {
            follow_log_config();
            return body();
        },
        on_error);
}


// Flags every class of the module shares: immutable type, no subclassing (no
// Py_TPFLAGS_BASETYPE), no instance dictionary and no weak references (no offsets).
inline constexpr unsigned long class_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;

// One class object for the whole process: created on first use under a lock that
// detaches the waiting thread, then reused.
class TypeSlot {
public:
    explicit TypeSlot(PyType_Spec* spec) noexcept : spec_(spec) {}

    // Borrowed reference to the class, or null with an exception set.
    PyTypeObject* get() {
        if (PyTypeObject* t = type_.load(std::memory_order_acquire)) return t;
        PyMutex_Lock(&mutex_);
        PyTypeObject* t = type_.load(std::memory_order_relaxed);
        if (t == nullptr) {
            t = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(spec_));
            if (t != nullptr) type_.store(t, std::memory_order_release);  // kept for the process
        }
        PyMutex_Unlock(&mutex_);
        return t;
    }

    bool is_instance(PyObject* obj) const {
        PyTypeObject* t = type_.load(std::memory_order_acquire);
        return t != nullptr && Py_IS_TYPE(obj, t);  // classes are final: no subclasses
    }

private:
    PyType_Spec* spec_;
    std::atomic<PyTypeObject*> type_{nullptr};
    PyMutex mutex_{};
};

// The registry of classes: one specialisation per class, in module.hpp, giving the
// class name used in messages and the class object.
//   template <> struct Class<Action> { static constexpr const char* name = "Action"; static TypeSlot& slot(); };
template <class Core>
struct Class;

template <class T>
concept Wrapped = requires {
    { Class<T>::name } -> std::convertible_to<const char*>;
    Class<T>::slot();
};

template <class Core>
struct Instance {
    PyObject_HEAD
    BorrowFlag borrow;
    Core value;
};

template <class Core>
Instance<Core>* instance(PyObject* self) noexcept {
    return reinterpret_cast<Instance<Core>*>(self);
}

// Whether objects of Core's class can change after they are made: only a class with a
// method taking `Core&` (borrowed exclusively for the call; SelfOf checks this list).
// The objects of every other class are never borrowed exclusively, so their shared
// borrows cannot fail and are skipped (two atomic operations a call).
template <class Core>
inline constexpr bool changeable = false;
template <>
inline constexpr bool changeable<Transaction> = true;

// A shared borrow of an object of Core's class for as long as this lives.
template <class Core>
class SharedBorrowOf {
public:
    explicit SharedBorrowOf(PyObject* obj) noexcept {
        if constexpr (changeable<Core>) {
            flag_ = &instance<Core>(obj)->borrow;
            ok_ = flag_->acquire_shared();
        }
    }
    ~SharedBorrowOf() {
        if constexpr (changeable<Core>)
            if (ok_) flag_->release_shared();
    }
    SharedBorrowOf(const SharedBorrowOf&) = delete;
    SharedBorrowOf& operator=(const SharedBorrowOf&) = delete;
    explicit operator bool() const noexcept { return ok_; }

private:
    BorrowFlag* flag_ = nullptr;
    bool ok_ = true;
};

// A new instance of `type` holding `value`; null with an exception set on failure.
template <class Core, class V>
PyObject* make_instance(PyTypeObject* type, V&& value) {
    // PyObject_New, not tp_alloc: the classes hold no Python objects (no GC) and both
    // members are constructed below, so the memory need not be zeroed first.
    PyObject* obj = PyObject_New(PyObject, type);
    if (obj == nullptr) return nullptr;
    auto* self = instance<Core>(obj);
    new (&self->borrow) BorrowFlag();
    new (&self->value) Core(std::forward<V>(value));
    return obj;
}

// A new instance of Core's class.
template <Wrapped Core, class V>
PyObject* make(V&& value) {
    PyTypeObject* type = Class<Core>::slot().get();
    return type ? make_instance<Core>(type, std::forward<V>(value)) : nullptr;
}

template <class Core>
void dealloc_instance(PyObject* obj) {
    auto* self = instance<Core>(obj);
    self->value.~Core();
    self->borrow.~BorrowFlag();
    PyTypeObject* type = Py_TYPE(obj);
    type->tp_free(obj);
    Py_DECREF(type);
}

// `obj` read as an instance of Core's class, under a shared borrow while this lives.
//   As<Name> other(obj);
//   if (other.instance()) { if (!other) return -1; ... *other ... }
template <Wrapped Core>
class As {
public:
    explicit As(PyObject* obj) noexcept : obj_(obj) {
        if (Class<Core>::slot().is_instance(obj)) borrow_.emplace(obj);
    }
    As(const As&) = delete;
    As& operator=(const As&) = delete;

    bool instance() const noexcept { return borrow_.has_value(); }
    // True when the value may be read; false for another type, or with the borrow
    // conflict raised.
    explicit operator bool() const noexcept { return borrow_ && static_cast<bool>(*borrow_); }
    const Core& operator*() const noexcept { return instance_value(); }
    const Core* operator->() const noexcept { return &instance_value(); }
    PyObject* object() const noexcept { return obj_; }

private:
    const Core& instance_value() const noexcept { return tovi::py::instance<Core>(obj_)->value; }
    PyObject* obj_;
    std::optional<SharedBorrowOf<Core>> borrow_;  // only for an instance
};

// Parameters that take an instance of a module class: read under a shared borrow for
// the whole call. `const Core*` also accepts None (null).
template <Wrapped Core>
struct ArgOf<const Core&> {
    struct Storage {
        std::optional<As<Core>> as;
    };
    static bool load(PyObject* obj, Storage& s) {
        s.as.emplace(obj);
        if (!s.as->instance()) {
            raise_not_instance(obj, Class<Core>::name);
            return false;
        }
        return static_cast<bool>(*s.as);
    }
    static bool fallback(const DefaultValue&, Storage&) { tovi::fatal("an instance parameter has no default"); }
    static const Core& get(Storage& s) { return **s.as; }
};

template <Wrapped Core>
struct ArgOf<const Core*> {
    using Storage = typename ArgOf<const Core&>::Storage;
    static bool load(PyObject* obj, Storage& s) {
        if (obj == Py_None) return true;
        return ArgOf<const Core&>::load(obj, s);
    }
    static bool fallback(const DefaultValue& d, Storage&) {
        if (d.kind != DefaultValue::Kind::None) tovi::fatal("an optional instance parameter defaults to None");
        return true;
    }
    static const Core* get(Storage& s) { return s.as ? &**s.as : nullptr; }
};

// The object itself together with its value, for functions that need the class
// (a repr reads the class's module) or the Python object.
template <class Core>
struct Self {
    PyObject* object;
    const Core& value;
};

// ---- results: C++ values to new Python objects (null with an exception set)

inline PyObject* to_py(PyObject* obj) noexcept { return obj; }
inline PyObject* to_py(bool b) { return PyBool_FromLong(b); }
template <std::integral T>
    requires(!std::same_as<T, bool>)
PyObject* to_py(T v) {
    if constexpr (std::is_signed_v<T>)
        return PyLong_FromLongLong(v);
    else
        return PyLong_FromUnsignedLongLong(v);
}
inline PyObject* to_py(double d) { return PyFloat_FromDouble(d); }
inline PyObject* to_py(std::string_view text) { return new_str(text); }
inline PyObject* to_py(const std::string& text) { return new_str(text); }
inline PyObject* to_py(const char* text) { return new_str(text); }
// The one conversion of binary data to a Python bytes object.
inline PyObject* new_bytes(std::span<const std::uint8_t> data) {
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data.data()), static_cast<Py_ssize_t>(data.size()));
}
inline PyObject* to_py(const Bytes& b) { return new_bytes(std::span<const std::uint8_t>(b.data(), b.size())); }
// Names come back as their text everywhere but in the Name class itself.
PyObject* to_py(Name name);
PyObject* to_py(const JsonValue& value);
template <Wrapped T>
PyObject* to_py(const T& value) {
    return make<T>(value);
}
template <class T>
PyObject* to_py(const std::vector<T>& items) {
    Ref list(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < items.size(); ++i) {
        PyObject* item = to_py(items[i]);
        if (item == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

// The binary form of a value, for `__bytes__` entries.
template <class T>
Bytes binary(const T& value) {
    Bytes out;
    value.to_bin(out);
    return out;
}

// "<tovi.Name: text>": the first dot-separated part of the class's __module__, read at
// each call, then the class name and the text form.
PyObject* class_repr(PyObject* self, std::string_view text);

namespace bind_detail {

template <class T>
struct IsResult : std::false_type {};
template <class T, class E>
struct IsResult<Result<T, E>> : std::true_type {};

// A function's result as a Python object; a Result's error raised under `op`.
template <Op op, class R>
PyObject* result(R&& r) {
    using T = std::remove_cvref_t<R>;
    if constexpr (IsResult<T>::value) {
        if (!r) return raise_error(op, r.error());
        if constexpr (std::is_void_v<typename T::value_type>)
            Py_RETURN_NONE;
        else
            return result<op>(std::move(*r));
    } else {
        return to_py(std::forward<R>(r));
    }
}

// A constructor's result: the value becomes the new instance.
template <class Core, Op op, class R>
PyObject* constructed(PyTypeObject* type, R&& r) {
    using T = std::remove_cvref_t<R>;
    if constexpr (std::is_same_v<T, PyObject*>) {
        return r;
    } else if constexpr (IsResult<T>::value) {
        if (!r) return raise_error(op, r.error());
        return make_instance<Core>(type, std::move(*r));
    } else {
        static_assert(std::is_same_v<T, Core>, "a constructor returns the class's value, a Result of it, or PyObject*");
        return make_instance<Core>(type, std::forward<R>(r));
    }
}

// What a bound function takes and returns: a free function, or a member function of
// the value, which takes the value as its first parameter.
template <class F>
struct Fn;
template <class R, class... A>
struct Fn<R (*)(A...)> {
    using Return = R;
    using Args = std::tuple<A...>;
};
template <class R, class... A>
struct Fn<R (*)(A...) noexcept> : Fn<R (*)(A...)> {};
template <class R, class C, class... A>
struct Fn<R (C::*)(A...) const> {
    using Return = R;
    using Args = std::tuple<const C&, A...>;
};
template <class R, class C, class... A>
struct Fn<R (C::*)(A...) const noexcept> : Fn<R (C::*)(A...) const> {};
template <class R, class C, class... A>
struct Fn<R (C::*)(A...)> {
    using Return = R;
    using Args = std::tuple<C&, A...>;
};

template <class Tuple>
struct Tail {
    using First = void;
    using Rest_ = std::tuple<>;
};
template <class T0, class... Rest>
struct Tail<std::tuple<T0, Rest...>> {
    using First = T0;
    using Rest_ = std::tuple<Rest...>;
};

// How `self` is handed to a function, by the type of its first parameter.
template <class Core, class First>
struct SelfOf;

template <class Core, class Base>
    requires std::derived_from<Core, Base>
struct SelfOf<Core, const Base&> {
    SharedBorrowOf<Core> borrow;
    PyObject* obj;
    explicit SelfOf(PyObject* o) noexcept : borrow(o), obj(o) {}
    bool ok() const noexcept { return static_cast<bool>(borrow); }
    const Core& get() const noexcept { return instance<Core>(obj)->value; }
};

// The one kind of method that changes its object: exclusive for the whole call.
template <class Core>
    requires(!std::is_const_v<Core>)
struct SelfOf<Core, Core&> {
    static_assert(changeable<Core>, "a class with a method that changes its object belongs in `changeable`");
    ExclusiveBorrow borrow;
    PyObject* obj;
    explicit SelfOf(PyObject* o) noexcept : borrow(instance<Core>(o)->borrow), obj(o) {}
    bool ok() const noexcept { return static_cast<bool>(borrow); }
    Core& get() const noexcept { return instance<Core>(obj)->value; }
};

template <class Core>
struct SelfOf<Core, Self<Core>> {
    SharedBorrowOf<Core> borrow;
    PyObject* obj;
    explicit SelfOf(PyObject* o) noexcept : borrow(o), obj(o) {}
    bool ok() const noexcept { return static_cast<bool>(borrow); }
    Self<Core> get() const noexcept { return {obj, instance<Core>(obj)->value}; }
};

// The arguments of one call: bound from the signature, loaded into their storages,
// then passed on.
template <class Sig, class Args>
struct Loader;

template <class Sig, class... A>
struct Loader<Sig, std::tuple<A...>> {
    static_assert(Sig::count == sizeof...(A), "the signature and the function have different parameter counts");
    static constexpr std::size_t count = sizeof...(A);

    std::tuple<typename ArgOf<A>::Storage...> storage;

    bool load(PyObject* const* slots) { return load_each(slots, std::index_sequence_for<A...>{}); }

    template <class F, class... Pre>
    decltype(auto) call(F&& f, Pre&&... pre) {
        return call_each(std::forward<F>(f), std::index_sequence_for<A...>{}, std::forward<Pre>(pre)...);
    }

private:
    template <std::size_t... I>
    bool load_each(PyObject* const* slots, std::index_sequence<I...>) {
        return (load_one<I>(slots[I]) && ...);
    }
    template <std::size_t I>
    bool load_one(PyObject* obj) {
        using Arg = ArgOf<std::tuple_element_t<I, std::tuple<A...>>>;
        auto& s = std::get<I>(storage);
        if (obj == nullptr) return Arg::fallback(Sig::defaults[I], s);
        if (Arg::load(obj, s)) return true;
        add_processing_note(Sig::names[I]);
        return false;
    }
    template <class F, std::size_t... I, class... Pre>
    decltype(auto) call_each(F&& f, std::index_sequence<I...>, Pre&&... pre) {
        return std::invoke(std::forward<F>(f), std::forward<Pre>(pre)...,
                           ArgOf<std::tuple_element_t<I, std::tuple<A...>>>::get(std::get<I>(storage))...);
    }
};

template <class Sig>
constexpr Params params_of(const char* owner) {
    return Params{owner,          Sig::name, Sig::names.data(), Sig::required.data(), static_cast<Py_ssize_t>(Sig::count),
                  static_cast<Py_ssize_t>(Sig::value.positional)};
}

// The parameters before the first that is optional or keyword-only; when every one
// after them is optional, a call giving those by position, or some of the optional
// positional ones too, and no keyword, needs no further check.
template <class Sig>
inline constexpr std::size_t leading_required = [] {
    std::size_t n = 0;
    while (n < Sig::count && Sig::required[n] && !Sig::value.params[n].keyword_only) ++n;
    return n;
}();

template <class Sig>
inline constexpr bool rest_optional = [] {
    for (std::size_t i = leading_required<Sig>; i < Sig::count; ++i)
        if (Sig::required[i]) return false;
    return true;
}();

// Binds a vectorcall into `slots`; the common call (the parameters by position, none
// by keyword, every one left out optional) skips the general binder.
template <class Sig>
inline bool bind_fast(const Params& p, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** slots) {
    if constexpr (rest_optional<Sig>) {
        const Py_ssize_t given = PyVectorcall_NARGS(nargs);
        if (kwnames == nullptr && given >= static_cast<Py_ssize_t>(leading_required<Sig>) &&
            given <= static_cast<Py_ssize_t>(Sig::value.positional)) {
            for (Py_ssize_t i = 0; i < given; ++i) slots[i] = args[i];
            for (std::size_t i = static_cast<std::size_t>(given); i < Sig::count; ++i) slots[i] = nullptr;
            return true;
        }
    }
    return bind_args(p, args, nargs, kwnames, slots);
}

template <class R, class Call>
PyObject* finish(Call&& call, auto&& to_python) {
    if constexpr (std::is_void_v<R>) {
        call();
        if (PyErr_Occurred()) return nullptr;
        Py_RETURN_NONE;
    } else {
        return to_python(call());
    }
}

// Raw function pointers as table entries.
template <class F>
PyCFunction as_method(F* f) noexcept {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}
template <class F>
void* as_slot(F* f) noexcept {
    return reinterpret_cast<void*>(f);
}

}  // namespace bind_detail

// The docstring of an entry: the stubs' one for a dotted name ("tovi.chain.Action.to_dict"),
// or a text that starts with its own signature ("to_dict($self)").
template <FixedString Key>
consteval auto docstring_of() {
    if constexpr (sig_detail::find(Key.view(), '(') == std::string_view::npos)
        return Docstring<Key>::text;
    else
        return Key;
}
template <FixedString Key>
inline constexpr auto entry_doc = docstring_of<Key>();

// ---- the class definition and its entries

class ClassBuilder {
public:
    void add_slot(int id, void* fn) {
        if (slot_count_ + 1 >= slot_capacity_) tovi::fatal("too many slots for a class");
        slots_[slot_count_++] = PyType_Slot{id, fn};
    }
    void add_method(const PyMethodDef& def) { methods_[method_count_++] = def; }
    void add_getter(const PyGetSetDef& def) { getters_[getter_count_++] = def; }
    bool constructible = false;
    bool has_doc = false;

protected:
    ClassBuilder(PyType_Slot* slots, std::size_t slot_capacity, PyMethodDef* methods, PyGetSetDef* getters)
        : slots_(slots), slot_capacity_(slot_capacity), methods_(methods), getters_(getters) {}
    PyType_Slot* slots_;
    std::size_t slot_capacity_;
    std::size_t slot_count_ = 0;
    PyMethodDef* methods_;
    std::size_t method_count_ = 0;
    PyGetSetDef* getters_;
    std::size_t getter_count_ = 0;
};

namespace bind_detail {

// The tables of one class, a base of ClassDef so that they exist before the builder
// that fills them.
template <std::size_t Slots, std::size_t Methods, std::size_t Getters>
struct ClassTables {
    std::array<PyType_Slot, Slots> slots_storage{};
    std::array<PyMethodDef, Methods> methods_storage{};
    std::array<PyGetSetDef, Getters> getters_storage{};
};

}  // namespace bind_detail

// A class: its spec name ("tovi.chain.Action") and its entries. Define one per class at
// namespace scope: the tables are filled when the library is loaded, and the class
// object is made from them on first use (Class<Core>::slot()).
template <class Core, class... Entries>
class ClassDef : private bind_detail::ClassTables<(Entries::slots + ... + 0) + 5, (Entries::methods + ... + 0) + 1,
                                                  (Entries::getters + ... + 0) + 1>,
                 private ClassBuilder {
public:
    explicit ClassDef(const char* spec_name)
        : ClassBuilder(this->slots_storage.data(), this->slots_storage.size(), this->methods_storage.data(),
                       this->getters_storage.data()) {
        (Entries::template add<Core>(static_cast<ClassBuilder&>(*this)), ...);
        add_slot(Py_tp_dealloc, bind_detail::as_slot(&dealloc_instance<Core>));
        if (method_count_ > 0) add_slot(Py_tp_methods, this->methods_storage.data());
        if (getter_count_ > 0) add_slot(Py_tp_getset, this->getters_storage.data());
        if (!has_doc) add_slot(Py_tp_doc, const_cast<char*>(""));
        spec_ = PyType_Spec{spec_name, static_cast<int>(sizeof(Instance<Core>)), 0,
                            static_cast<unsigned int>(class_flags | (constructible ? 0 : Py_TPFLAGS_DISALLOW_INSTANTIATION)),
                            this->slots_storage.data()};
    }
    ClassDef(const ClassDef&) = delete;
    ClassDef& operator=(const ClassDef&) = delete;

    PyType_Spec* spec() const noexcept { return const_cast<PyType_Spec*>(&spec_); }

private:
    PyType_Spec spec_{};
};

struct EntryCounts {
    static constexpr int slots = 0;
    static constexpr int methods = 0;
    static constexpr int getters = 0;
};

// The constructor: Python's call of the class, both through tp_new and vectorcall. The
// function returns the class's value, a Result of it, or the new object. Its
// signature is also the class's docstring.
template <FixedString Doc, auto F, Op op = Op::Any>
struct constructor : EntryCounts {
    static constexpr int slots = 3;
    using Sig = SignatureOf<entry_doc<Doc>>;
    using Traits = bind_detail::Fn<decltype(F)>;
    using Args = bind_detail::Loader<Sig, typename Traits::Args>;
    static_assert(!Sig::value.has_self, "a constructor's signature has no $self");

    template <class Core>
    static void add(ClassBuilder& b) {
        b.add_slot(Py_tp_new, bind_detail::as_slot(&tp_new<Core>));
        b.add_slot(Py_tp_vectorcall, bind_detail::as_slot(&vectorcall<Core>));
        b.add_slot(Py_tp_doc, const_cast<char*>(Sig::doc.data()));
        b.constructible = true;
        b.has_doc = true;
    }

    template <class Core>
    static PyObject* build(PyTypeObject* type, PyObject* const* slots) {
        Args args;
        if (!args.load(slots)) return nullptr;
        return bind_detail::constructed<Core, op>(type, args.call(F));
    }

    template <class Core>
    static PyObject* tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
        return entry(
            [&]() -> PyObject* {
                PyObject* slots[Sig::count + 1];
                if (!bind_args(bind_detail::params_of<Sig>(nullptr), args, kwargs, slots)) return nullptr;
                return build<Core>(type, slots);
            },
            nullptr);
    }

    template <class Core>
    static PyObject* vectorcall(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) noexcept {
        return entry(
            [&]() -> PyObject* {
                PyObject* slots[Sig::count + 1];
                if (!bind_detail::bind_fast<Sig>(bind_detail::params_of<Sig>(nullptr), args,
                                                 static_cast<Py_ssize_t>(nargsf), kwnames, slots))
                    return nullptr;
                return build<Core>(reinterpret_cast<PyTypeObject*>(type), slots);
            },
            nullptr);
    }
};

namespace bind_detail {

// Shared by methods, static methods and module functions: a METH_NOARGS entry when the
// signature has no parameters, METH_FASTCALL | METH_KEYWORDS otherwise.
template <class Sig, auto F, Op op, bool HasSelf>
struct Callable {
    using Traits = Fn<decltype(F)>;
    using R = typename Traits::Return;
    using ArgTuple = std::conditional_t<HasSelf, typename Tail<typename Traits::Args>::Rest_, typename Traits::Args>;
    using Args = Loader<Sig, ArgTuple>;

    template <class Core>
    static PyObject* invoke(PyObject* self, PyObject* const* slots) {
        Args args;
        if (!args.load(slots)) return nullptr;
        if constexpr (HasSelf) {
            SelfOf<Core, typename Tail<typename Traits::Args>::First> me(self);
            if (!me.ok()) return nullptr;
            return finish<R>([&]() -> R { return args.call(F, me.get()); },
                             [](auto&& r) { return result<op>(std::forward<decltype(r)>(r)); });
        } else {
            return finish<R>([&]() -> R { return args.call(F); },
                             [](auto&& r) { return result<op>(std::forward<decltype(r)>(r)); });
        }
    }

    template <class Core>
    static PyObject* noargs(PyObject* self, PyObject*) noexcept {
        return entry([&]() -> PyObject* { return invoke<Core>(self, nullptr); }, nullptr);
    }

    template <class Core>
    static PyObject* fastcall(const char* owner, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
        return entry(
            [&]() -> PyObject* {
                PyObject* slots[Sig::count + 1];
                if constexpr (Sig::value.varargs) {
                    // The positional arguments past the fixed ones become one tuple: its
                    // parameter's value.
                    const Py_ssize_t given = PyVectorcall_NARGS(nargs);
                    const Py_ssize_t fixed = static_cast<Py_ssize_t>(Sig::value.positional) - 1;
                    const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
                    if (!varargs_not_by_keyword(params_of<Sig>(owner), fixed, kwnames)) return nullptr;
                    Ref rest(PyTuple_New(given > fixed ? given - fixed : 0));
                    if (!rest) return nullptr;
                    for (Py_ssize_t i = fixed; i < given; ++i)
                        PyTuple_SET_ITEM(rest.get(), i - fixed, Py_NewRef(args[i]));
                    std::vector<PyObject*> argv;
                    argv.reserve(static_cast<std::size_t>(fixed + 1 + nkw));
                    for (Py_ssize_t i = 0; i < std::min(given, fixed); ++i) argv.push_back(args[i]);
                    if (given >= fixed) argv.push_back(rest.get());
                    for (Py_ssize_t k = 0; k < nkw; ++k) argv.push_back(args[given + k]);
                    const Py_ssize_t n = static_cast<Py_ssize_t>(argv.size()) - nkw;
                    if (!bind_args(params_of<Sig>(owner), argv.data(), n, kwnames, slots)) return nullptr;
                    return invoke<Core>(self, slots);
                } else {
                    if (!bind_fast<Sig>(params_of<Sig>(owner), args, nargs, kwnames, slots)) return nullptr;
                    return invoke<Core>(self, slots);
                }
            },
            nullptr);
    }

    static constexpr bool no_parameters = Sig::count == 0;
};

}  // namespace bind_detail

// A method: F's first parameter is the object (const Core&, Core& or Self<Core>), the
// rest are the signature's parameters.
template <FixedString Doc, auto F, Op op = Op::Any>
struct method : EntryCounts {
    static constexpr int methods = 1;
    using Sig = SignatureOf<entry_doc<Doc>>;
    static_assert(Sig::value.has_self, "a method's signature starts with $self");
    using C = bind_detail::Callable<Sig, F, op, true>;

    template <class Core>
    static PyObject* fastcall(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
        return C::template fastcall<Core>(Class<Core>::name, self, args, nargs, kwnames);
    }

    template <class Core>
    static void add(ClassBuilder& b) {
        if constexpr (C::no_parameters)
            b.add_method({Sig::name, bind_detail::as_method(&C::template noargs<Core>), METH_NOARGS, Sig::doc.data()});
        else
            b.add_method({Sig::name, bind_detail::as_method(&fastcall<Core>), METH_FASTCALL | METH_KEYWORDS,
                          Sig::doc.data()});
    }
};

// A static method: callable on the class or an instance, no object passed.
template <FixedString Doc, auto F, Op op = Op::Any>
struct static_method : EntryCounts {
    static constexpr int methods = 1;
    using Sig = SignatureOf<entry_doc<Doc>>;
    static_assert(!Sig::value.has_self, "a static method's signature has no $self");
    using C = bind_detail::Callable<Sig, F, op, false>;

    template <class Core>
    static PyObject* fastcall(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
        return C::template fastcall<Core>(Class<Core>::name, self, args, nargs, kwnames);
    }

    template <class Core>
    static void add(ClassBuilder& b) {
        if constexpr (C::no_parameters)
            b.add_method({Sig::name, bind_detail::as_method(&C::template noargs<Core>), METH_NOARGS | METH_STATIC,
                          Sig::doc.data()});
        else
            b.add_method({Sig::name, bind_detail::as_method(&fastcall<Core>),
                          METH_FASTCALL | METH_KEYWORDS | METH_STATIC, Sig::doc.data()});
    }
};

// A module-level function. add_function<function<...>>(module) puts it in a module.
template <FixedString Doc, auto F, Op op = Op::Any>
struct function {
    using Sig = SignatureOf<entry_doc<Doc>>;
    using C = bind_detail::Callable<Sig, F, op, false>;

    static PyObject* fastcall(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
        return C::template fastcall<void>(nullptr, module, args, nargs, kwnames);
    }

    static PyMethodDef* def() {
        static PyMethodDef d = C::no_parameters
                                   ? PyMethodDef{Sig::name, bind_detail::as_method(&C::template noargs<void>),
                                                 METH_NOARGS, Sig::doc.data()}
                                   : PyMethodDef{Sig::name, bind_detail::as_method(&fastcall),
                                                 METH_FASTCALL | METH_KEYWORDS, Sig::doc.data()};
        return &d;
    }
};

int add_function(PyObject* module, PyMethodDef* def);

// A read-only property. `Member` is a data member (&Transaction::delay_sec), a member
// function (&Name::value) or a function of the value (R f(const Core&)).
template <FixedString Name_, auto Member, Op op = Op::Any>
struct getter : EntryCounts {
    static constexpr int getters = 1;

    template <class Core>
    static PyObject* get(PyObject* self, void*) noexcept {
        return entry(
            [&]() -> PyObject* {
                SharedBorrowOf<Core> borrow(self);
                if (!borrow) return nullptr;
                const Core& value = instance<Core>(self)->value;
                if constexpr (std::is_member_object_pointer_v<decltype(Member)>)
                    return bind_detail::result<op>(value.*Member);
                else if constexpr (std::is_member_function_pointer_v<decltype(Member)>)
                    return bind_detail::result<op>((value.*Member)());
                else
                    return bind_detail::result<op>(Member(value));
            },
            nullptr);
    }

    // A dotted name ("tovi.chain.Transaction.delay_sec") takes the stubs' docstring.
    static constexpr bool documented = sig_detail::find(Name_.view(), '.') != std::string_view::npos;

    template <class Core>
    static void add(ClassBuilder& b) {
        if constexpr (documented)
            b.add_getter({Docstring<Name_>::attribute, &get<Core>, nullptr, Docstring<Name_>::text.data, nullptr});
        else
            b.add_getter({Name_.data, &get<Core>, nullptr, nullptr, nullptr});
    }
};

namespace bind_detail {

// A slot taking only the object: F(const Core&) or F(Self<Core>).
template <class Core, auto F, Op op>
PyObject* unary(PyObject* self) noexcept {
    return entry(
        [&]() -> PyObject* {
            using Traits = Fn<decltype(F)>;
            SelfOf<Core, typename Tail<typename Traits::Args>::First> me(self);
            if (!me.ok()) return nullptr;
            return result<op>(std::invoke(F, me.get()));
        },
        nullptr);
}

}  // namespace bind_detail

// str(obj): F(const Core&) or F(Self<Core>), a text or a Python object.
template <auto F, Op op = Op::Any>
struct str_slot : EntryCounts {
    static constexpr int slots = 1;
    template <class Core>
    static void add(ClassBuilder& b) {
        b.add_slot(Py_tp_str, bind_detail::as_slot(&bind_detail::unary<Core, F, op>));
    }
};

// repr(obj), as str_slot.
template <auto F, Op op = Op::Any>
struct repr_slot : EntryCounts {
    static constexpr int slots = 1;
    template <class Core>
    static void add(ClassBuilder& b) {
        b.add_slot(Py_tp_repr, bind_detail::as_slot(&bind_detail::unary<Core, F, op>));
    }
};

// repr(obj) "<tovi.Class: text>" from F's text (F(const Core&) gives the text).
template <auto F>
struct tagged_repr : EntryCounts {
    static constexpr int slots = 1;
    template <class Core>
    static PyObject* repr(PyObject* self) noexcept {
        return entry(
            [&]() -> PyObject* {
                SharedBorrowOf<Core> borrow(self);
                if (!borrow) return nullptr;
                return class_repr(self, std::invoke(F, instance<Core>(self)->value));
            },
            nullptr);
    }
    template <class Core>
    static void add(ClassBuilder& b) {
        b.add_slot(Py_tp_repr, bind_detail::as_slot(&repr<Core>));
    }
};

// Equality defined by the class: `==` asks F(const Core&, PyObject* other)
// (true/false, or an int: 1, 0, -1 with an exception set), `!=` negates Python's own
// `==` between the same objects. Orderings ask Order(const Core&, PyObject* other,
// int& sign) (1 with sign <0, 0 or >0; 0 for an object it does not order against,
// which gives NotImplemented; -1 with an exception set); without Order they are not
// supported (NotImplemented), so Python raises TypeError for them.
template <auto F, auto Order = nullptr>
struct equality : EntryCounts {
    static constexpr int slots = 1;

    template <class Core>
    static PyObject* compare(PyObject* self, PyObject* other, int op) noexcept {
        return entry(
            [&]() -> PyObject* {
                switch (op) {
                    case Py_EQ: {
                        int eq;
                        {
                            SharedBorrowOf<Core> borrow(self);
                            if (!borrow) return nullptr;
                            eq = static_cast<int>(F(instance<Core>(self)->value, other));
                        }
                        if (eq < 0) return nullptr;
                        return PyBool_FromLong(eq);
                    }
                    case Py_NE: {
                        Ref eq(PyObject_RichCompare(self, other, Py_EQ));
                        if (!eq) return nullptr;
                        const int truth = PyObject_IsTrue(eq.get());
                        if (truth < 0) return nullptr;
                        return PyBool_FromLong(!truth);
                    }
                    case Py_LT:
                    case Py_LE:
                    case Py_GT:
                    case Py_GE: {
                        if constexpr (std::is_same_v<decltype(Order), std::nullptr_t>) {
                            Py_RETURN_NOTIMPLEMENTED;
                        } else {
                            int sign = 0, ordered;
                            {
                                SharedBorrowOf<Core> borrow(self);
                                if (!borrow) return nullptr;
                                ordered = Order(instance<Core>(self)->value, other, sign);
                            }
                            if (ordered < 0) return nullptr;
                            if (ordered == 0) Py_RETURN_NOTIMPLEMENTED;
                            const bool r = op == Py_LT ? sign < 0 : op == Py_LE ? sign <= 0 : op == Py_GT ? sign > 0 : sign >= 0;
                            return PyBool_FromLong(r);
                        }
                    }
                    default: tovi::fatal("invalid compareop");
                }
            },
            nullptr);
    }

    template <class Core>
    static void add(ClassBuilder& b) {
        b.add_slot(Py_tp_richcompare, bind_detail::as_slot(&compare<Core>));
    }
};

// hash(obj): F(const Core&) -> an integer hash.
template <auto F>
struct hash_slot : EntryCounts {
    static constexpr int slots = 1;
    template <class Core>
    static Py_hash_t hash(PyObject* self) noexcept {
        return entry(
            [&]() -> Py_hash_t {
                SharedBorrowOf<Core> borrow(self);
                if (!borrow) return -1;
                const auto h = static_cast<Py_hash_t>(F(instance<Core>(self)->value));
                return h == -1 ? -2 : h;
            },
            -1);
    }
    template <class Core>
    static void add(ClassBuilder& b) {
        b.add_slot(Py_tp_hash, bind_detail::as_slot(&hash<Core>));
    }
};

// A binary number slot (Py_nb_add, ...): F(PyObject* left, PyObject* right), where
// either side may be the instance; read the instance with As<Core>.
template <int Id, auto F, Op op = Op::Any>
struct binary_slot : EntryCounts {
    static constexpr int slots = 1;
    static PyObject* call(PyObject* left, PyObject* right) noexcept {
        return entry([&]() -> PyObject* { return bind_detail::result<op>(F(left, right)); }, nullptr);
    }
    template <class Core>
    static void add(ClassBuilder& b) {
        b.add_slot(Id, bind_detail::as_slot(&call));
    }
};

// A slot that takes only the object (Py_nb_negative, Py_nb_int, ...): F(const Core&).
template <int Id, auto F, Op op = Op::Any>
struct unary_slot : EntryCounts {
    static constexpr int slots = 1;
    template <class Core>
    static void add(ClassBuilder& b) {
        b.add_slot(Id, bind_detail::as_slot(&bind_detail::unary<Core, F, op>));
    }
};

// An iterator: iter(obj) is obj, next(obj) calls F(Core&) (the object borrowed
// exclusively), whose null result without an exception set ends the iteration.
template <auto F>
struct iterator_slots : EntryCounts {
    static constexpr int slots = 2;
    static PyObject* iter(PyObject* self) noexcept { return Py_NewRef(self); }
    template <class Core>
    static PyObject* next(PyObject* self) noexcept {
        return entry(
            [&]() -> PyObject* {
                bind_detail::SelfOf<Core, Core&> me(self);
                if (!me.ok()) return nullptr;
                return F(me.get());
            },
            nullptr);
    }
    template <class Core>
    static void add(ClassBuilder& b) {
        b.add_slot(Py_tp_iter, bind_detail::as_slot(&iter));
        b.add_slot(Py_tp_iternext, bind_detail::as_slot(&next<Core>));
    }
};

// __aiter__ (the object itself) and __anext__: F(const Core&) gives the awaitable of the
// next item (one that raises StopAsyncIteration at the end). Shared: F's awaitable runs
// on once __anext__ has returned, and keeps whatever state it changes safe itself.
template <auto F>
struct async_iterator_slots : EntryCounts {
    static constexpr int slots = 2;
    static PyObject* aiter(PyObject* self) noexcept { return Py_NewRef(self); }
    template <class Core>
    static PyObject* anext(PyObject* self) noexcept {
        return entry(
            [&]() -> PyObject* {
                bind_detail::SelfOf<Core, const Core&> me(self);
                if (!me.ok()) return nullptr;
                return F(me.get());
            },
            nullptr);
    }
    template <class Core>
    static void add(ClassBuilder& b) {
        b.add_slot(Py_am_aiter, bind_detail::as_slot(&aiter));
        b.add_slot(Py_am_anext, bind_detail::as_slot(&anext<Core>));
    }
};

// A class docstring for a class without a constructor (or to replace the signature).
template <FixedString Doc>
struct doc : EntryCounts {
    static constexpr int slots = 1;
    template <class Core>
    static void add(ClassBuilder& b) {
        b.add_slot(Py_tp_doc, const_cast<char*>(entry_doc<Doc>.data));
        b.has_doc = true;
    }
};

// Adds the class of Core to `module` under its name.
template <Wrapped Core>
int add_class(PyObject* module) {
    PyTypeObject* type = Class<Core>::slot().get();
    if (type == nullptr) return -1;
    return PyModule_AddType(module, type);
}

}  // namespace tovi::py
