/*
 * Fixes the binary layout of the public records at compile time and supplies the bounded copy that
 * fills their text fields. The size checks catch a record that grows or shrinks; the offset checks
 * also catch fields that trade places while the total stays the same. At run time only CopyText is
 * left, and the array overloads in the header pass it the field's own length as capacity.
 */
#include "bizreqrsp/records/records.h"

#include <cstring>
#include <type_traits>

// The records cross library boundaries by value: pin their natural x86-64 /
// x64 layout so that a change to a field shows here, not as corrupted data in
// another build.
#define VQ_PIN_LAYOUT(T, size, align)                      \
  static_assert(std::is_trivially_copyable<T>::value, #T); \
  static_assert(std::is_standard_layout<T>::value, #T);    \
  static_assert(sizeof(T) == (size), "size of " #T);       \
  static_assert(alignof(T) == (align), "alignment of " #T)

VQ_PIN_LAYOUT(Bar, 104, 8);
VQ_PIN_LAYOUT(Quote, 32, 8);
VQ_PIN_LAYOUT(Tick, 416, 8);
VQ_PIN_LAYOUT(Order, 704, 8);
VQ_PIN_LAYOUT(ExecRpt, 608, 8);
VQ_PIN_LAYOUT(Cash, 344, 8);
// The empty constructor makes Position non-trivial, but it stays trivially copyable and
// standard-layout, which is all the macro asks.
VQ_PIN_LAYOUT(Position, 368, 8);
VQ_PIN_LAYOUT(Account, 452, 4);
VQ_PIN_LAYOUT(AccountStatus, 264, 4);
VQ_PIN_LAYOUT(Parameter, 352, 8);
VQ_PIN_LAYOUT(Indicator, 216, 8);
VQ_PIN_LAYOUT(Symbol, 32, 1);
VQ_PIN_LAYOUT(TradingDate, 36, 1);

// Padding counts too: pre_close ends at byte 84, so four unused bytes precede position at 88.
static_assert(offsetof(Bar, position) == 88 && offsetof(Bar, frequency) == 96, "Bar");
static_assert(offsetof(Tick, quotes) == 96, "Tick");
static_assert(offsetof(Order, side) == 416 && offsetof(Order, ord_rej_reason_detail) == 452 &&
                  offsetof(Order, price) == 584 && offsetof(Order, updated_at) == 696,
              "Order");
static_assert(offsetof(ExecRpt, exec_type) == 556 && offsetof(ExecRpt, created_at) == 600, "ExecRpt");
static_assert(offsetof(Cash, change_event_id) == 260 && offsetof(Cash, updated_at) == 336, "Cash");
static_assert(offsetof(Position, has_dividend) == 348 && offsetof(Position, updated_at) == 360, "Position");
static_assert(offsetof(Account, state) == 448, "Account");
static_assert(offsetof(Parameter, readonly) == 344, "Parameter");
static_assert(offsetof(Indicator, win_loss_ratio) == 208, "Indicator");

#undef VQ_PIN_LAYOUT

namespace VQApi {

void CopyText(char* field, std::size_t capacity, const char* text, std::size_t length) {
  if (field == nullptr || capacity == 0) {
    return;
  }
  std::size_t n = 0;
  if (text != nullptr) {
    const std::size_t limit = capacity - 1;
    // With npos the scan stops after capacity-1 bytes, so a text of 40 bytes for a 32-byte field
    // gives n = 31 and the terminator lands on the last byte.
    if (length == std::string::npos) {
      n = ::strnlen(text, limit);
    } else {
      n = length < limit ? length : limit;
    }
    std::memcpy(field, text, n);
  }
  // Bytes after the terminator keep their old content.
  field[n] = '\0';
}

}  // namespace VQApi
