#include "python/py_values.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "cutil/encoder.h"
#include "cutil/encoder_exception.h"
#include "python/py_checked.h"
#include "python/py_docs.h"

namespace tamber {

namespace bp = boost::python;

namespace {

ClassHandles* g_handles = nullptr;  // created at first use, deleted at exit

// A text field up to its terminator (all N bytes without one), copied.
template <std::size_t N>
void AssignRaw(std::string& out, const char (&field)[N]) {
  out.assign(field, strnlen(field, N));
}

// A GBK text field converted to UTF-8. ASCII reads the same in both, so a
// field without a byte from 0x80 up is copied without a converter.
template <std::size_t N>
void AssignFromGbk(std::string& out, const char (&field)[N]) {
  const std::size_t size = strnlen(field, N);
  if (vqbase::Encoder::IsAscii(field, size)) {
    out.assign(field, size);
  } else {
    out = vqbase::Encoder::gbk2utf8(std::string(field, size));
  }
}

// Filling from a native record.
#define TAMBER_FROM_GBK(name) AssignFromGbk(name, record.name);
#define TAMBER_FROM_RAW(name) AssignRaw(name, record.name);
#define TAMBER_FROM_NUM(name) name = record.name;

// A text attribute: read as str decoded from the stored bytes as UTF-8 (a
// decoding error raises), written as the str's UTF-8 bytes.
template <class C, std::string C::*Member>
bp::object GetText(const C& self) {
  return Utf8Str(self.*Member);
}

template <class C, std::string C::*Member>
void SetText(C& self, const std::string& text) {
  self.*Member = text;
}

// "Class(name=value, ...)": every attribute in definition order, each value
// as its own repr shows it; a raw text that is not UTF-8 shows as
// <not UTF-8> rather than failing the whole text.
bp::object ReprOf(const bp::object& self, const char* class_name, const char* const* names,
                  std::size_t count) {
  std::string text = class_name;
  text += '(';
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) text += ", ";
    text += names[i];
    text += '=';
    bp::object value;
    try {
      value = self.attr(names[i]);
    } catch (const bp::error_already_set&) {
      if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) throw;
      PyErr_Clear();
      text += "<not UTF-8>";
      continue;
    }
    const bp::str shown(bp::handle<>(PyObject_Repr(value.ptr())));
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(shown.ptr(), &size);
    if (utf8 == nullptr) bp::throw_error_already_set();
    text.append(utf8, static_cast<std::size_t>(size));
  }
  text += ')';
  return Utf8Str(text);
}

bp::list GetQuotes(const CTick& self) { return self.quotes; }
void SetQuotes(CTick& self, const bp::list& quotes) { self.quotes = quotes; }

#define TAMBER_DEF_TEXT(name) .add_property(#name, &GetText<Self, &Self::name>, &SetText<Self, &Self::name>)
#define TAMBER_DEF_NUM(name) .def_readwrite(#name, &Self::name)
#define TAMBER_FIELD_NAME(name) #name,

#define TAMBER_FIELD_KIND(name) FieldKind{#name, KindOf<decltype(Self::name)>()},
#define TAMBER_QUOTES_KIND \
  FieldKind { "quotes", KindOf<bp::list>() }

// Registers one class under its name, unless its handle is set already, and
// makes it checked (py_checked.h). EXTRA adds attributes beyond the field
// list, EXTRA_NAMES their names for the class's repr, EXTRA_KINDS their
// FieldKinds.
#define TAMBER_DEFINE(Class, FIELDS, EXTRA, EXTRA_NAMES, EXTRA_KINDS)                               \
  if (Handles().Class##Wraper.is_none()) {                                                          \
    using Self = Class;                                                                             \
    Handles().Class##Wraper =                                                                       \
        bp::class_<Class>(#Class, bp::no_init)                                                      \
            .def(bp::init<>())                                                                      \
            .def(bp::init<const Class&>())                                                          \
            .def(                                                                                   \
                "__repr__", +[](const bp::object& self) {                                           \
                  static const char* const names[] = {                                              \
                      FIELDS(TAMBER_FIELD_NAME, TAMBER_FIELD_NAME, TAMBER_FIELD_NAME) EXTRA_NAMES}; \
                  return ReprOf(self, #Class, names, sizeof names / sizeof names[0]);               \
                }) EXTRA FIELDS(TAMBER_DEF_TEXT, TAMBER_DEF_TEXT, TAMBER_DEF_NUM);                  \
    CheckClass(Handles().Class##Wraper,                                                             \
               {FIELDS(TAMBER_FIELD_KIND, TAMBER_FIELD_KIND, TAMBER_FIELD_KIND) EXTRA_KINDS},       \
               ClassDoc(#Class), &FieldDoc);                                                        \
  }

}  // namespace

#define TAMBER_FILL(Class, Record, FIELDS) \
  void Class::Fill(const Record& record) { FIELDS(TAMBER_FROM_GBK, TAMBER_FROM_RAW, TAMBER_FROM_NUM) }

TAMBER_FILL(CBar, Bar, TAMBER_CBAR)
TAMBER_FILL(CQuote, Quote, TAMBER_CQUOTE)
TAMBER_FILL(CExecRpt, ExecRpt, TAMBER_CEXECRPT)
TAMBER_FILL(CCash, Cash, TAMBER_CCASH)
TAMBER_FILL(CPosition, Position, TAMBER_CPOSITION)
TAMBER_FILL(CAccount, Account, TAMBER_CACCOUNT)
TAMBER_FILL(CAccountStatus, AccountStatus, TAMBER_CACCOUNTSTATUS)
TAMBER_FILL(CIndicator, Indicator, TAMBER_CINDICATOR)
TAMBER_FILL(COrder, Order, TAMBER_CORDER)

CTick::CTick(const Tick& record) {
  TAMBER_CTICK(TAMBER_FROM_GBK, TAMBER_FROM_RAW, TAMBER_FROM_NUM)
  for (const Quote& level : record.quotes) quotes.append(FromNative<CQuote>(level));
}

Order COrder::ToOrder() const {
  Order order;
  std::memset(&order, 0, sizeof order);
#define TAMBER_TO_GBK(name) VQApi::CopyText(order.name, GbkArg(name));
#define TAMBER_TO_NUM(name) order.name = name;
  TAMBER_CORDER(TAMBER_TO_GBK, TAMBER_TO_GBK, TAMBER_TO_NUM)
#undef TAMBER_TO_GBK
#undef TAMBER_TO_NUM
  return order;
}

bp::object Utf8Str(const char* data, std::size_t size) {
  PyObject* str = PyUnicode_DecodeUTF8(data, static_cast<Py_ssize_t>(size), "strict");
  if (str == nullptr) bp::throw_error_already_set();
  return bp::object(bp::handle<>(str));
}

std::string GbkArg(const std::string& text) {
  return vqbase::Encoder::IsAscii(text.data(), text.size()) ? text : vqbase::Encoder::utf82gbk(text);
}

std::string GbkArgAt(const std::string& text, const char* what) {
  try {
    return GbkArg(text);
  } catch (const vqbase::Encoder_Exception&) {
  }
  // The first character that does not convert, by its position in the str.
  const bp::str str(Utf8Str(text));
  const Py_ssize_t length = PyUnicode_GET_LENGTH(str.ptr());
  Py_ssize_t bad = 0;
  for (; bad < length; ++bad) {
    const std::string one = bp::extract<std::string>(str[bad]);
    try {
      GbkArg(one);
    } catch (const vqbase::Encoder_Exception&) {
      break;
    }
  }
  const std::string reason = std::string(what) + " is kept in GBK, which has no such character";
  PyObject* error = PyObject_CallFunction(PyExc_UnicodeEncodeError, "sOnns", "gbk", str.ptr(), bad, bad + 1,
                                          reason.c_str());
  if (error != nullptr) {
    PyErr_SetObject(PyExc_UnicodeEncodeError, error);
    Py_DECREF(error);
  }
  bp::throw_error_already_set();
  return std::string();
}

ClassHandles& Handles() {
  if (g_handles == nullptr) g_handles = new ClassHandles();
  return *g_handles;
}

void DefineValueClasses() {
  TAMBER_DEFINE(CBar, TAMBER_CBAR, , , )
  TAMBER_DEFINE(CQuote, TAMBER_CQUOTE, , , )
  TAMBER_DEFINE(CTick, TAMBER_CTICK, .add_property("quotes", &GetQuotes, &SetQuotes), "quotes",
                TAMBER_QUOTES_KIND)
  TAMBER_DEFINE(COrder, TAMBER_CORDER, , , )
  TAMBER_DEFINE(CExecRpt, TAMBER_CEXECRPT, , , )
  TAMBER_DEFINE(CCash, TAMBER_CCASH, , , )
  TAMBER_DEFINE(CPosition, TAMBER_CPOSITION, , , )
  TAMBER_DEFINE(CAccount, TAMBER_CACCOUNT, , , )
  TAMBER_DEFINE(CAccountStatus, TAMBER_CACCOUNTSTATUS, , , )
  TAMBER_DEFINE(CParameter, TAMBER_CPARAMETER, , , )
  TAMBER_DEFINE(CIndicator, TAMBER_CINDICATOR, , , )
}

void ReleaseValueClasses() {
  delete g_handles;
  g_handles = nullptr;
}

}  // namespace tamber
