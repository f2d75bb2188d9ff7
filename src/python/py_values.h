// The value classes of the module: CBar, CQuote, CTick, COrder, CExecRpt,
// CCash, CPosition, CAccount, CAccountStatus, CParameter and CIndicator, one
// per native record, each field a read-write attribute of the same name.
//
// Texts are held as bytes and read from Python as str decoded as UTF-8 (a
// raw text that is not UTF-8 raises UnicodeDecodeError when read, and only
// then). Built from a native record, the texts the core keeps in GBK are
// converted to UTF-8, the others (symbols, frequencies, change-event ids)
// copied raw; numbers keep the native field's type. COrder::ToOrder converts
// every text back to GBK, cut to its field with a terminator.
//
// The class handles (CBarWraper ...) hold the class objects once
// DefineValueClasses has run; they are held on the heap and released by
// ReleaseValueClasses at interpreter exit, never by static destruction.
//
// Threads: building a CTick (its quote list) and making Python instances need
// the interpreter lock; the other native-side constructors touch no Python
// state. Errors: a converter that cannot be opened throws
// vqbase::Encoder_Exception (an ASCII text needs none: it is copied); ToOrder
// throws it for a text GBK cannot hold.
#pragma once

#include <boost/python.hpp>
#include <string>

#include "bizreqrsp/records/records.h"

namespace tamber {

// Field lists: T(name) a text converted from GBK, R(name) a raw text, N(name)
// a number copied unchanged.
// clang-format off
#define TAMBER_CBAR(T, R, N) \
  R(symbol)                  \
  N(bob) N(eob) N(open) N(close) N(high) N(low) N(volume) N(amount) N(pre_close) N(position) R(frequency)
#define TAMBER_CQUOTE(T, R, N) N(bid_price) N(bid_volume) N(ask_price) N(ask_volume)
#define TAMBER_CTICK(T, R, N)                                                                      \
  R(symbol)                                                                                        \
  N(created_at)                                                                                    \
  N(price)                                                                                         \
  N(open) N(high) N(low) N(cum_volume) N(cum_amount) N(cum_position) N(last_amount) N(last_volume) \
      N(trade_type)
#define TAMBER_CORDER(T, R, N)                                                                               \
  T(strategy_id)                                                                                             \
  T(account_id)                                                                                              \
  T(account_name)                                                                                            \
  T(cl_ord_id) T(order_id) T(ex_ord_id) R(symbol) N(side) N(position_effect) N(position_side) N(order_type)  \
      N(order_duration) N(order_qualifier) N(order_src) N(status) N(ord_rej_reason) T(ord_rej_reason_detail) \
          N(price) N(stop_price) N(order_style) N(volume) N(value) N(percent) N(target_volume)               \
              N(target_value) N(target_percent) N(filled_volume) N(filled_vwap) N(filled_amount)             \
                  N(filled_commission) N(created_at) N(updated_at)
#define TAMBER_CEXECRPT(T, R, N)                                                             \
  T(strategy_id)                                                                             \
  T(account_id)                                                                              \
  T(account_name)                                                                            \
  T(cl_ord_id) T(order_id) T(exec_id) R(symbol) N(position_effect) N(side) N(ord_rej_reason) \
      T(ord_rej_reason_detail) N(exec_type) N(price) N(volume) N(amount) N(commission) N(cost) N(created_at)
#define TAMBER_CCASH(T, R, N)                                                                       \
  T(account_id)                                                                                     \
  T(account_name)                                                                                   \
  N(currency)                                                                                       \
  N(nav) N(pnl) N(fpnl) N(frozen) N(order_frozen) N(available) N(balance) N(cum_inout) N(cum_trade) \
      N(cum_pnl) N(cum_commission) N(last_trade) N(last_pnl) N(last_commission) N(last_inout)       \
          N(change_reason) R(change_event_id) N(created_at) N(updated_at)
#define TAMBER_CPOSITION(T, R, N)                                                                      \
  T(account_id)                                                                                        \
  T(account_name)                                                                                      \
  R(symbol)                                                                                            \
  N(side) N(volume) N(volume_today) N(vwap) N(amount) N(price) N(fpnl) N(cost) N(order_frozen)         \
      N(order_frozen_today) N(available) N(available_today) N(last_price) N(last_volume) N(last_inout) \
          N(change_reason) R(change_event_id) N(has_dividend) N(created_at) N(updated_at)
#define TAMBER_CACCOUNT(T, R, N) T(account_id) T(account_name) T(title) T(intro) T(comment) N(state)
#define TAMBER_CACCOUNTSTATUS(T, R, N) T(account_id) T(account_name) N(state) N(error_code) T(error_msg)
#define TAMBER_CPARAMETER(T, R, N) R(key) N(value) N(min) N(max) R(name) R(intro) R(group) N(readonly)
#define TAMBER_CINDICATOR(T, R, N)                                                                     \
  T(account_id)                                                                                        \
  N(pnl_ratio)                                                                                         \
  N(pnl_ratio_annual)                                                                                  \
  N(sharp_ratio) N(max_drawdown) N(risk_ratio) N(open_count) N(close_count) N(win_count) N(lose_count) \
      N(win_ratio) N(alpha) N(beta) N(sortino_rate) N(information_ratio) N(created_at) N(updated_at)   \
          N(bench_ratio) N(bench_annul_ratio) N(win_amount) N(loss_amount) N(win_loss_ratio)
// clang-format on

#define TAMBER_TEXT_MEMBER(name) std::string name;
#define TAMBER_NUM_MEMBER(name) decltype(Native::name) name{};

// One value class over a native record.
#define TAMBER_VALUE_CLASS(Class, Record, FIELDS)                     \
  struct Class {                                                      \
    using Native = Record;                                            \
    FIELDS(TAMBER_TEXT_MEMBER, TAMBER_TEXT_MEMBER, TAMBER_NUM_MEMBER) \
    Class() = default;                                                \
    explicit Class(const Record& record) { Fill(record); }            \
    void Fill(const Record& record);                                  \
  };

TAMBER_VALUE_CLASS(CBar, Bar, TAMBER_CBAR)
TAMBER_VALUE_CLASS(CQuote, Quote, TAMBER_CQUOTE)
TAMBER_VALUE_CLASS(CExecRpt, ExecRpt, TAMBER_CEXECRPT)
TAMBER_VALUE_CLASS(CCash, Cash, TAMBER_CCASH)
TAMBER_VALUE_CLASS(CPosition, Position, TAMBER_CPOSITION)
TAMBER_VALUE_CLASS(CAccount, Account, TAMBER_CACCOUNT)
TAMBER_VALUE_CLASS(CAccountStatus, AccountStatus, TAMBER_CACCOUNTSTATUS)
TAMBER_VALUE_CLASS(CIndicator, Indicator, TAMBER_CINDICATOR)

struct CParameter {
  using Native = Parameter;
  TAMBER_CPARAMETER(TAMBER_TEXT_MEMBER, TAMBER_TEXT_MEMBER, TAMBER_NUM_MEMBER)
};

struct COrder {
  using Native = Order;
  TAMBER_CORDER(TAMBER_TEXT_MEMBER, TAMBER_TEXT_MEMBER, TAMBER_NUM_MEMBER)
  COrder() = default;
  explicit COrder(const Order& record) { Fill(record); }
  void Fill(const Order& record);
  // The native order: every text converted to GBK (see above).
  Order ToOrder() const;
};

// A tick and its ten order-book levels, a list of CQuote (shared by copies).
struct CTick {
  using Native = Tick;
  TAMBER_CTICK(TAMBER_TEXT_MEMBER, TAMBER_TEXT_MEMBER, TAMBER_NUM_MEMBER)
  boost::python::list quotes;
  CTick() = default;
  explicit CTick(const Tick& record);
};

#undef TAMBER_VALUE_CLASS
#undef TAMBER_TEXT_MEMBER
#undef TAMBER_NUM_MEMBER

// A str decoded strictly from UTF-8 bytes: bytes that are not UTF-8 raise
// UnicodeDecodeError (error_already_set; lock held).
boost::python::object Utf8Str(const char* data, std::size_t size);
inline boost::python::object Utf8Str(const std::string& text) { return Utf8Str(text.data(), text.size()); }

// The GBK form of a UTF-8 text (an argument, or a text of ToOrder); throws
// vqbase::Encoder_Exception (RuntimeError in Python) for a text GBK cannot
// hold. ASCII reads the same in both, so it comes back without a converter.
std::string GbkArg(const std::string& text);

// GbkArg of a text argument that the core keeps in GBK, `what` naming it
// ("py_vqi_set_strategy_id(): the strategy id"): a character GBK cannot hold
// raises UnicodeEncodeError naming the character, its position and `what`
// (error_already_set; lock held).
std::string GbkArgAt(const std::string& text, const char* what);

// The class handles; None until the classes are defined.
struct ClassHandles {
  boost::python::object CBarWraper, CQuoteWraper, CTickWraper, COrderWraper, CExecRptWraper, CCashWraper,
      CPositionWraper, CAccountWraper, CAccountStatusWraper, CParameterWraper, CIndicatorWraper;
};
ClassHandles& Handles();

// Defines the eleven classes in the current module scope, each only while
// its handle is None.
void DefineValueClasses();
// Drops the handles (exit hook, lock held).
void ReleaseValueClasses();

namespace detail {
// Boost.Python's instance maker, with the held value constructed in the
// instance's storage straight from the native record.
template <class Value>
struct MakeFromNative
    : boost::python::objects::make_instance_impl<Value, boost::python::objects::value_holder<Value>,
                                                 MakeFromNative<Value>> {
  using Holder = boost::python::objects::value_holder<Value>;
  static PyTypeObject* get_class_object(const typename Value::Native&) {
    return boost::python::converter::registered<Value>::converters.get_class_object();
  }
  static Holder* construct(void* storage, PyObject* instance, const typename Value::Native& record) {
    return new (storage) Holder(instance, boost::cref(record));
  }
};
}  // namespace detail

// A new Python instance of Value built from the native record in one step,
// with no intermediate copy (lock held). Throws what Value's constructor
// throws, or error_already_set when the class is not defined.
template <class Value>
boost::python::object FromNative(const typename Value::Native& record) {
  PyObject* made = detail::MakeFromNative<Value>::execute(record);
  if (made == nullptr) boost::python::throw_error_already_set();
  return boost::python::object(boost::python::handle<>(made));
}

// One Python instance of Value that a stream of deliveries fills again (its
// held value's Fill) and
// again, saving an allocation per event. Fill hands out the slot's instance
// only when nothing but the slot refers to it (no other reference, no weak
// reference, no attribute set on it, its class and held value as made), so
// no Python code can tell it from a new one; otherwise it makes a new
// instance, which becomes the slot's. The slot holds a strong reference and
// releases it only in Drop (exit hook), never in a destructor.
//
// Threads: every call with the interpreter lock held.
template <class Value>
class InstanceSlot {
 public:
  // A Python instance holding Value(record); throws what FromNative throws.
  boost::python::object Fill(const typename Value::Native& record) {
    if (Reusable()) {
      m_value->Fill(record);
      return boost::python::object(boost::python::handle<>(boost::python::borrowed(m_object)));
    }
    boost::python::object made = FromNative<Value>(record);
    Keep(made.ptr());
    return made;
  }

  void Drop() {
    Py_CLEAR(m_object);
    m_holder = nullptr;
    m_value = nullptr;
  }

 private:
  using Instance = boost::python::objects::instance<>;

  bool Reusable() const {
    if (m_object == nullptr || Py_REFCNT(m_object) != 1 || Py_TYPE(m_object) != m_type) return false;
    const Instance* instance = reinterpret_cast<const Instance*>(m_object);
    return instance->weakrefs == nullptr && instance->objects == m_holder &&
           (instance->dict == nullptr ||
            (PyDict_Check(instance->dict) && PyDict_GET_SIZE(instance->dict) == 0));
  }

  void Keep(PyObject* made) {
    Instance* instance = reinterpret_cast<Instance*>(made);
    void* held = instance->objects != nullptr
                     ? instance->objects->holds(boost::python::type_id<Value>(), false)
                     : nullptr;
    if (held == nullptr) return;
    Py_INCREF(made);
    Py_XDECREF(m_object);
    m_object = made;
    m_type = Py_TYPE(made);
    m_holder = instance->objects;
    m_value = static_cast<Value*>(held);
  }

  PyObject* m_object = nullptr;  // strong reference, or null
  PyTypeObject* m_type = nullptr;
  boost::python::instance_holder* m_holder = nullptr;
  Value* m_value = nullptr;  // the held value inside m_object
};

}  // namespace tamber
