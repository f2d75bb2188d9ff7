// The wide reader's entry (detail::WideEntryReader): where a list of
// structures built from their fields forks (BuiltElements) between the wide
// reader (BaseStreamO_wide.h), which it runs on batches of elements built
// in the list's room (WideElements, from WideSlotSource), and the
// field-by-field path of the list readers (BaseStreamO_lists.h), which also
// reads an element the wide reader leaves and the rest of a list when it
// turns itself off.
//
// The top part of the reader: it builds on the list readers and reaches
// them through the final reader (Self: detail::Reader,
// BaseStreamO_input.h), which derives from it.
//
// Threads, memory and errors: as BaseInputStream (BaseStreamO_input.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "wire/BaseStreamO_cursor.h"
#include "wire/BaseStreamO_lists.h"
#include "wire/BaseStreamO_wide.h"

namespace Orvex {
namespace protocol {
namespace detail {

// The wide reader's entry, over the list readers. Self is the final
// reader, through which the field-by-field path is taken.
template <class Self>
struct WideEntryReader : ListReader<Self> {
  // The sources of a structure's decoding constructor, with the wide
  // reader's beside them.
  using ListReader<Self>::Fresh;

  // The elements of a list of structures built from their fields: by the
  // wide reader where the processor has it and the structure's plan is
  // usable, else field by field (NarrowElements, BaseStreamO_lists.h).
  template <class T, class A>
  static void BuiltElements(ReadCursor& c, std::vector<T, A>& list, std::uint64_t count) {
    if constexpr (kWideBuilt && T::vqWideFields()) {
      if (Wide()) {
        static const WidePlan plan = MakeWidePlan<T>();
        if (plan.usable) return WideElements(c, list, count, plan);
      }
    }
    Self::NarrowElements(c, list, count);
  }
  // The wide reader (BaseStreamO_wide.h) on batches of elements built in
  // the list's room with every member 0, those it did not fill dropped; an
  // element it leaves is read field by field, as are all that follow when
  // it turns itself off.
  template <class T, class A>
  static void WideElements(ReadCursor& c, std::vector<T, A>& list, std::uint64_t count,
                           const WidePlan& plan) {
    constexpr std::size_t kBatch = 64;
    WideShapes shapes;
    for (std::uint64_t i = 0; i < count;) {
      if (shapes.off) return Self::NarrowElements(c, list, count - i);
      if (list.size() == list.capacity())
        Self::Reserve(c, list, list.size() + std::min<std::uint64_t>(list.size() + 1, count - i));
      const std::size_t size = list.size();
      const std::size_t batch =
          static_cast<std::size_t>(std::min<std::uint64_t>({count - i, list.capacity() - size, kBatch}));
      WideSlotSource slot;
      for (std::size_t k = 0; k < batch; ++k) list.emplace_back(slot);
      const std::size_t done =
          ReadWide(plan, shapes, c.p, c.end, reinterpret_cast<unsigned char*>(list.data() + size), batch,
                   c.view->start(), c.view->built());
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(size + done), list.end());
      i += done;
      if (done < batch && !shapes.off) {
        Self::NarrowElements(c, list, 1);
        ++i;
      }
    }
  }

  // The source of an element the wide reader fills: its members start at 0
  // and the reader then stores every one of them (value-initialising it
  // instead would clear the whole structure first, with a string store).
  struct WideSlotSource {};
  template <std::uint16_t Tag, std::uint16_t Prev, class M, class MakeDefault>
  VQ_WIRE_INLINE static M Fresh(WideSlotSource&, unsigned, MakeDefault&&) {
    static_assert(std::is_same<M, std::int64_t>::value || std::is_same<M, float>::value,
                  "64-bit numbers and floats only");
    return M{};
  }
};

}  // namespace detail
}  // namespace protocol
}  // namespace Orvex
