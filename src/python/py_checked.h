// Checked calls: wrong arguments of the module's functions, of the value
// classes' constructors and of their fields raise TypeError in Python's
// words (the function or field, the argument, the Python type expected and
// the type given) where Boost.Python raises its ArgumentError, which quotes
// C++ signatures:
//   py_vqi_subscribe() argument 1 'symbols' must be str, not None
//   COrder.symbol must be str, not int
// The Boost.Python callables stay as they are; the explanation is made only
// after one of them refused its arguments, so a call that succeeds pays
// little: a function or constructor one extra native call (its wrapper), a
// field one type look-up (the class's attribute hook).
//
// Module functions become built-in functions whose docstring carries a text
// signature with the argument names of their documentation (so
// inspect.signature and help() show them; arguments are positional only,
// as before). The value classes refuse to set a name they have no field of
// (AttributeError naming the class, the name and the nearest field), where
// Python would have added an attribute silently; subclasses made in Python
// keep attributes of their own.
//
// What a parameter accepts and the type named in the message come from its
// C++ type through Boost.Python's own converters (ParamKind below), so one
// declaration covers every function and field.
//
// Threads: the module body and the checked calls, interpreter lock held.
// Ownership: the wrappers' descriptions live for the process (reachable from
// static tables); each wrapper's description holds a strong reference to the
// callable it wraps. Errors: CheckFunctions and CheckClass throw
// error_already_set when Python fails them (a Python error set).
#pragma once

#include <boost/python.hpp>
#include <type_traits>
#include <vector>

namespace tamber {

// What one parameter takes from Python.
struct ParamKind {
  // The Python type a value of the parameter's C++ type converts from; null
  // for any object.
  PyTypeObject const* (*expected)();
  // Whether the object converts (Boost.Python's own test).
  bool (*accepts)(PyObject*);
};

namespace detail {

template <class T>
PyTypeObject const* ExpectedType() {
  using Bare = std::remove_cv_t<std::remove_reference_t<T>>;
  if constexpr (std::is_same_v<Bare, boost::python::object>) {
    return nullptr;
  } else if constexpr (std::is_same_v<Bare, boost::python::list>) {
    return &PyList_Type;
  } else {
    return boost::python::converter::expected_pytype_for_arg<T>::get_pytype();
  }
}

// A parameter taken by value or const reference converts as an rvalue (a
// new value from a str, an int ...); one taken by reference to non-const
// needs an lvalue of its class.
template <class T>
bool Accepts(PyObject* object) {
  using Bare = std::remove_cv_t<std::remove_reference_t<T>>;
  if constexpr (std::is_lvalue_reference_v<T> && !std::is_const_v<std::remove_reference_t<T>>) {
    return boost::python::extract<T>(object).check();
  } else {
    return boost::python::extract<Bare>(object).check();
  }
}

}  // namespace detail

template <class T>
ParamKind KindOf() {
  return ParamKind{&detail::ExpectedType<T>, &detail::Accepts<T>};
}

// Notes that the module function `name` takes `params`, for CheckFunctions.
void NoteFunction(const char* name, std::vector<ParamKind> params);

// Registers `function` in the current scope under `name`, as bp::def does,
// and notes its parameters for CheckFunctions.
template <class R, class... A>
void Def(const char* name, R (*function)(A...)) {
  boost::python::def(name, function);
  NoteFunction(name, {KindOf<A>()...});
}

// Replaces every function registered with Def in `module` by its checked
// wrapper; `doc_of` gives each function's documentation, whose first line
// is its call ("name(a, b) -> R"), or null.
void CheckFunctions(boost::python::object module, const char* (*doc_of)(const char* name));

// One field of a value class: its name and what its setter takes.
struct FieldKind {
  const char* name;
  ParamKind value;
};

// Makes a value class checked: its constructors (the default one and the
// copy) behind a wrapper, the values of `fields` explained when refused, and
// setting any other name refused. Its docstring is `class_doc`, each field's
// comes from `field_doc` (null for none).
void CheckClass(boost::python::object cls, const std::vector<FieldKind>& fields, const char* class_doc,
                const char* (*field_doc)(const char* cls, const char* field));

}  // namespace tamber
