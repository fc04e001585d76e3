// Por::ItemProcessor: the callback through which units lend their parts (traits, properties,
// elements). The reference is valid only during the call; returning true stops the enumeration.
#ifndef VELRUN_POR_ITEM_PROCESSOR_H_
#define VELRUN_POR_ITEM_PROCESSOR_H_

#include <utility>

#include "common/types.h"

namespace Por {

template <class T>
class ItemProcessor : public Common::NonCopyable {
 public:
  virtual bool Process(T& item) = 0;
};

// An ItemProcessor over a callable `bool(T&)`:
//   auto counter = Por::MakeProcessor<const View::Unit>([&](const View::Unit&) { ++n; return false; });
template <class T, class F>
class FunctionProcessor final : public ItemProcessor<T> {
 public:
  explicit FunctionProcessor(F f) : f_(std::move(f)) {}
  bool Process(T& item) override { return f_(item); }

 private:
  F f_;
};

template <class T, class F>
FunctionProcessor<T, F> MakeProcessor(F f) {
  return FunctionProcessor<T, F>(std::move(f));
}

}  // namespace Por

#endif  // VELRUN_POR_ITEM_PROCESSOR_H_
