#include "python/py_checked.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <string>
#include <utility>

namespace tamber {

namespace bp = boost::python;

namespace {

// One wrapped callable: what its wrapper says when the callable refuses its
// arguments, and the method definition the wrapper is made from.
struct Checked {
  enum class Kind { kFunction, kConstructor };
  Kind kind = Kind::kFunction;
  std::string name;                // "py_vqi_subscribe" or "COrder"
  std::vector<ParamKind> params;   // a function's parameters
  std::vector<std::string> names;  // a function's parameter names
  std::string doc;                 // the method's docstring, text signature first
  PyObject* target = nullptr;      // the wrapped callable, a strong reference
  PyMethodDef method{};
  std::size_t slot = 0;  // its C entry (below), 0 before it has one
};

// Every description made, for the life of the process: the wrappers point
// into it. Reachable from here, never destroyed (no static destruction
// after the interpreter).
std::deque<Checked>& Table() {
  static auto* table = new std::deque<Checked>();
  return *table;
}

// The description of `name`: the one made before (a module body run again
// keeps its entries), or a new one.
Checked& Describe(const std::string& name, Checked::Kind kind) {
  for (Checked& checked : Table()) {
    if (checked.name == name && checked.kind == kind) return checked;
  }
  Checked& made = Table().emplace_back();
  made.name = name;
  made.kind = kind;
  return made;
}

// The functions Def noted, waiting for CheckFunctions.
std::vector<std::pair<std::string, std::vector<ParamKind>>>& Noted() {
  static auto* noted = new std::vector<std::pair<std::string, std::vector<ParamKind>>>();
  return *noted;
}

// A field of a value class made checked.
struct CheckedField {
  PyTypeObject* type;
  std::string cls;   // "COrder"
  std::string name;  // "symbol"
  ParamKind value;
};

// The value classes made checked and their fields, for the attribute hook.
std::vector<std::pair<PyTypeObject*, std::string>>& Classes() {
  static auto* classes = new std::vector<std::pair<PyTypeObject*, std::string>>();
  return *classes;
}
std::vector<CheckedField>& Fields() {
  static auto* fields = new std::vector<CheckedField>();
  return *fields;
}

// The short name of a type ("str", "NoneType" shown as "None").
std::string TypeName(const PyTypeObject* type) {
  if (type == nullptr) return "object";
  const char* name = type->tp_name;
  const char* dot = std::strrchr(name, '.');
  return dot != nullptr ? dot + 1 : name;
}

std::string GivenName(PyObject* object) { return object == Py_None ? "None" : TypeName(Py_TYPE(object)); }

// Whether the error set is Boost.Python's refusal of a call's arguments
// (its class Boost.Python.ArgumentError, a TypeError).
bool RefusedArguments() {
  PyObject* type = PyErr_Occurred();
  return type != nullptr && PyType_Check(type) && PyErr_ExceptionMatches(PyExc_TypeError) &&
         std::strcmp(reinterpret_cast<PyTypeObject*>(type)->tp_name, "ArgumentError") == 0;
}

void Raise(const std::string& text) {
  PyErr_Clear();
  PyErr_SetString(PyExc_TypeError, text.c_str());
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// A function's refusal in Python's words; leaves the error as it is when
// every argument fits (the refusal came from a call further in).
void ExplainFunction(const Checked& checked, PyObject* args, PyObject* kwargs) {
  const std::string call = checked.name + "()";
  const std::string list = "(" + JoinNames(checked.names) + ")";
  if (kwargs != nullptr && PyDict_GET_SIZE(kwargs) != 0) {
    return Raise(call + " takes no keyword arguments" +
                 (checked.names.empty() ? std::string() : ": give " + list + " in order"));
  }
  const std::size_t given = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
  const std::size_t taken = checked.params.size();
  if (given != taken) {
    const std::string takes = taken == 0   ? "no arguments"
                              : taken == 1 ? "1 argument " + list
                                           : std::to_string(taken) + " arguments " + list;
    return Raise(call + " takes " + takes + ", " + std::to_string(given) + " given");
  }
  for (std::size_t i = 0; i < given; ++i) {
    PyObject* arg = PyTuple_GET_ITEM(args, static_cast<Py_ssize_t>(i));
    if (checked.params[i].accepts(arg)) continue;
    return Raise(call + " argument " + std::to_string(i + 1) + " '" + checked.names[i] + "' must be " +
                 TypeName(checked.params[i].expected()) + ", not " + GivenName(arg));
  }
}

// A field's refusal of its value ("COrder.symbol must be str, not int");
// leaves the error as it is when the value fits.
void ExplainField(PyTypeObject* type, PyObject* name, PyObject* value) {
  const char* text = PyUnicode_AsUTF8(name);
  if (text == nullptr || value == nullptr) return;
  for (const CheckedField& field : Fields()) {
    if (field.type != type || field.name != text) continue;
    if (field.value.accepts(value)) return;
    return Raise(TypeName(type) + "." + field.name + " must be " + TypeName(field.value.expected()) +
                 ", not " + GivenName(value));
  }
}

void ExplainConstructor(const Checked& checked, PyObject* args, PyObject* kwargs) {
  std::string given;
  for (Py_ssize_t i = 1; i < PyTuple_GET_SIZE(args); ++i) {
    given += (given.empty() ? "" : ", ") + GivenName(PyTuple_GET_ITEM(args, i));
  }
  if (kwargs != nullptr && PyDict_GET_SIZE(kwargs) != 0) given += given.empty() ? "keywords" : ", keywords";
  Raise(checked.name + "() takes no argument, or one " + checked.name + " to copy; given: " + given);
}

// The wrapper's body.
PyObject* CallChecked(const Checked& checked, PyObject* args, PyObject* kwargs) {
  PyObject* result = PyObject_Call(checked.target, args, kwargs);
  if (result != nullptr || !RefusedArguments()) return result;
  switch (checked.kind) {
    case Checked::Kind::kFunction:
      ExplainFunction(checked, args, kwargs);
      break;
    case Checked::Kind::kConstructor:
      ExplainConstructor(checked, args, kwargs);
      break;
  }
  return nullptr;
}

// Each wrapper is a built-in function of its own C entry, the one at its
// description's index, so its __self__ can be the module (as for any
// built-in function of a module) rather than data it needs.
constexpr std::size_t kCapacity = 128;
const Checked* g_slots[kCapacity] = {};
std::size_t g_used = 1;  // entry 0 is never used

template <std::size_t I>
PyObject* CallAt(PyObject*, PyObject* args, PyObject* kwargs) {
  return CallChecked(*g_slots[I], args, kwargs);
}

template <std::size_t... I>
constexpr std::array<PyCFunctionWithKeywords, sizeof...(I)> Entries(std::index_sequence<I...>) {
  return {&CallAt<I>...};
}
constexpr std::array<PyCFunctionWithKeywords, kCapacity> kEntries =
    Entries(std::make_index_sequence<kCapacity>());

// A built-in function of `module` (its __self__ and __module__) that calls
// `target` through its description. Throws error_already_set when every
// entry is taken.
bp::object Wrap(Checked& checked, const char* method_name, const bp::object& target,
                const bp::object& module) {
  if (checked.slot == 0 && g_used == kCapacity) {
    PyErr_SetString(PyExc_RuntimeError, "tamber: more checked callables than entries");
    bp::throw_error_already_set();
  }
  if (checked.slot == 0) checked.slot = g_used++;
  checked.target = bp::incref(target.ptr());  // one made before is kept: its interpreter may be gone
  checked.method.ml_name = method_name;
  checked.method.ml_meth =
      reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kEntries[checked.slot]));
  checked.method.ml_flags = METH_VARARGS | METH_KEYWORDS;
  checked.method.ml_doc = checked.doc.empty() ? nullptr : checked.doc.c_str();
  g_slots[checked.slot] = &checked;
  const bp::object name = module.attr("__name__");
  return bp::object(bp::handle<>(PyCFunction_NewEx(&checked.method, module.ptr(), name.ptr())));
}

// The argument names of a documented call "name(a, b,\n   c) -> R".
std::vector<std::string> NamesOf(const char* doc) {
  std::vector<std::string> names;
  if (doc == nullptr) return names;
  const char* open = std::strchr(doc, '(');
  const char* close = open != nullptr ? std::strchr(open, ')') : nullptr;
  if (close == nullptr) return names;
  std::string name;
  for (const char* c = open + 1; c <= close; ++c) {
    if (*c == ',' || c == close) {
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else if (*c != ' ' && *c != '\n') {
      name += *c;
    }
  }
  return names;
}

// The edit distance of two names (insertions, deletions, substitutions).
std::size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The field of `type` nearest to `name` (at most two edits away), or "".
std::string NearestField(PyTypeObject* type, const std::string& name) {
  std::string best;
  std::size_t best_distance = 3;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t position = 0;
  while (PyDict_Next(type->tp_dict, &position, &key, &value)) {
    if (!PyObject_TypeCheck(value, &PyProperty_Type) || !PyUnicode_Check(key)) continue;
    const char* field = PyUnicode_AsUTF8(key);
    if (field == nullptr) {
      PyErr_Clear();
      return best;
    }
    const std::size_t distance = Distance(name, field);
    if (distance < best_distance) {
      best = field;
      best_distance = distance;
    }
  }
  return best;
}

// The attribute hook of the value classes: a field refusing its value says
// so in Python's words, and a name the class has no attribute of is refused
// rather than added; everything else as Python sets it. Subclasses made in
// Python keep attributes of their own.
int SetKnownAttribute(PyObject* self, PyObject* name, PyObject* value) {
  PyTypeObject* type = Py_TYPE(self);
  if (!PyUnicode_Check(name) || _PyType_Lookup(type, name) != nullptr) {
    const int set = PyObject_GenericSetAttr(self, name, value);
    if (set != 0 && RefusedArguments()) ExplainField(type, name, value);
    return set;
  }
  const auto& classes = Classes();
  if (std::none_of(classes.begin(), classes.end(),
                   [type](const auto& known) { return known.first == type; })) {
    return PyObject_GenericSetAttr(self, name, value);
  }
  const char* text = PyUnicode_AsUTF8(name);
  if (text == nullptr) return -1;
  const std::string nearest = NearestField(type, text);
  const std::string message = "'" + TypeName(type) + "' object has no attribute '" + text + "'" +
                              (nearest.empty() ? "" : " (did you mean '" + nearest + "'?)") +
                              ": a value class takes only its own fields (print one to see them)";
  PyObject* error = PyObject_CallOneArg(PyExc_AttributeError, bp::str(message).ptr());
  if (error == nullptr) return -1;
  PyObject_SetAttrString(error, "name", name);  // as Python's own AttributeError carries it
  PyErr_SetObject(PyExc_AttributeError, error);
  Py_DECREF(error);
  return -1;
}

}  // namespace

void NoteFunction(const char* name, std::vector<ParamKind> params) {
  Noted().emplace_back(name, std::move(params));
}

void CheckFunctions(bp::object module, const char* (*doc_of)(const char* name)) {
  for (auto& [name, params] : Noted()) {
    if (PyObject_HasAttrString(module.ptr(), name.c_str()) == 0) continue;
    Checked& checked = Describe(name, Checked::Kind::kFunction);
    checked.params = params;
    const char* doc = doc_of(name.c_str());
    checked.names = NamesOf(doc);
    if (checked.names.size() != params.size()) {
      checked.names.clear();
      for (std::size_t i = 0; i < params.size(); ++i) checked.names.push_back("arg" + std::to_string(i + 1));
    }
    // The text signature ("name(a, b, /)\n--\n\n") that inspect.signature
    // reads, then the documentation.
    checked.doc = name + "(" + JoinNames(checked.names) + (params.empty() ? ")" : ", /)") + "\n--\n\n" +
                  (doc != nullptr ? doc : "");
    module.attr(name.c_str()) = Wrap(checked, checked.name.c_str(), module.attr(name.c_str()), module);
  }
  Noted().clear();
}

void CheckClass(bp::object cls, const std::vector<FieldKind>& fields, const char* class_doc,
                const char* (*field_doc)(const char* cls, const char* field)) {
  const std::string class_name = bp::extract<std::string>(cls.attr("__name__"));
  const bp::object module = bp::scope();
  const bp::object property = bp::import("builtins").attr("property");
  const bp::object members = cls.attr("__dict__");
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  // A class defined again (a module body run again) replaces the entries of
  // the one before.
  std::vector<CheckedField>& known = Fields();
  known.erase(std::remove_if(known.begin(), known.end(),
                             [&class_name](const CheckedField& field) { return field.cls == class_name; }),
              known.end());
  for (const FieldKind& field : fields) {
    // The same property again, with its docstring.
    const bp::object current = members[field.name];
    const char* doc = field_doc(class_name.c_str(), field.name);
    bp::setattr(cls, field.name,
                property(bp::object(current.attr("fget")), bp::object(current.attr("fset")), bp::object(),
                         doc != nullptr ? bp::object(doc) : bp::object()));
    known.push_back(CheckedField{type, class_name, field.name, field.value});
  }
  Checked& init = Describe(class_name, Checked::Kind::kConstructor);
  init.doc = class_name + "() or " + class_name + "(other)\n\nA " + class_name +
             " with empty texts and zero numbers (False), or a copy of other.";
  const bp::object wrapped = Wrap(init, "__init__", members["__init__"], module);
  bp::setattr(cls, "__init__", bp::object(bp::handle<>(PyInstanceMethod_New(wrapped.ptr()))));

  if (class_doc != nullptr) cls.attr("__doc__") = class_doc;

  type->tp_setattro = &SetKnownAttribute;
  auto& classes = Classes();
  classes.erase(std::remove_if(classes.begin(), classes.end(),
                               [&class_name](const auto& known) { return known.second == class_name; }),
                classes.end());
  classes.emplace_back(type, class_name);
}

}  // namespace tamber
