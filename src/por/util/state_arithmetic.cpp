#include "por/util/state_arithmetic.h"

#include <type_traits>

#include "por/module_error.h"
#include "por/visitors.h"

namespace Por {
namespace Util {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("por/util/state_arithmetic.cpp");

[[noreturn]] void ThrowUnsupported() {
  throw MakeError(VELRUN_TAG(1), ErrorCode::kMergeFailed, Common::Msg::PorMergeFailed);
}

// Integer operations run on the unsigned type of the same width, which wraps by definition.
template <class T>
using Unsigned = std::make_unsigned_t<T>;

struct IncrementOperation {
  static constexpr bool kDouble = true;
  template <class T>
  static T Apply(T a, T b) {
    if constexpr (std::is_floating_point<T>::value) {
      return a + b;
    } else {
      return static_cast<T>(static_cast<Unsigned<T>>(static_cast<Unsigned<T>>(a) + static_cast<Unsigned<T>>(b)));
    }
  }
};

struct DecrementOperation {
  static constexpr bool kDouble = true;
  template <class T>
  static T Apply(T a, T b) {
    if constexpr (std::is_floating_point<T>::value) {
      return a - b;
    } else {
      return static_cast<T>(static_cast<Unsigned<T>>(static_cast<Unsigned<T>>(a) - static_cast<Unsigned<T>>(b)));
    }
  }
};

struct BitwiseAndOperation {
  static constexpr bool kDouble = false;
  template <class T>
  static T Apply(T a, T b) {
    return static_cast<T>(static_cast<Unsigned<T>>(a) & static_cast<Unsigned<T>>(b));
  }
};

struct BitwiseOrOperation {
  static constexpr bool kDouble = false;
  template <class T>
  static T Apply(T a, T b) {
    return static_cast<T>(static_cast<Unsigned<T>>(a) | static_cast<Unsigned<T>>(b));
  }
};

template <class T, class Tag>
constexpr bool kSupported = std::is_integral<T>::value && !std::is_same<T, bool>::value ? true
                            : std::is_same<T, double>::value                            ? Tag::kDouble
                                                                                        : false;

// The operand side: a cell runs only when the operand holds the target's kind.
template <class Tag, class T>
struct OperandOp {
  Modification::ScalarValue<T>& target;
  void operator()(const View::ScalarValue<T>& operand) { target.Set(Tag::template Apply<T>(target.Get(), operand.Get())); }
  template <class V>
  void operator()(const V&) {
    ThrowUnsupported();
  }
};

// The target side, reached through the Modification level so its value can be set.
template <class Tag>
struct TargetOp {
  const View::Unit& operand;
  template <class T>
  void operator()(Modification::ScalarValue<T>& target) {
    if constexpr (kSupported<T, Tag>) {
      OperandOp<Tag, T> op{target};
      View::Detail::UnitVisitorAdaptor<OperandOp<Tag, T>> adaptor(&op);
      operand.Accept(adaptor);
    } else {
      ThrowUnsupported();
    }
  }
  template <class V>
  void operator()(V&) {
    ThrowUnsupported();
  }
};

template <class Tag>
void Apply(Modification::Unit& target, const View::Unit& operand) {
  TargetOp<Tag> op{operand};
  Modification::Detail::UnitVisitorAdaptor<TargetOp<Tag>> adaptor(&op);
  target.Accept(adaptor);
}

}  // namespace

void ApplyIncrement(Modification::Unit& target, const View::Unit& operand) {
  Apply<IncrementOperation>(target, operand);
}
void ApplyDecrement(Modification::Unit& target, const View::Unit& operand) {
  Apply<DecrementOperation>(target, operand);
}
void ApplyBitwiseAnd(Modification::Unit& target, const View::Unit& operand) {
  Apply<BitwiseAndOperation>(target, operand);
}
void ApplyBitwiseOr(Modification::Unit& target, const View::Unit& operand) {
  Apply<BitwiseOrOperation>(target, operand);
}

}  // namespace Util
}  // namespace Por
