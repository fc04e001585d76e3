// Por::Util::BinaryValueOperation: the double dispatch over the value types of two units.
//
// The left unit's Accept picks the left value class, the right unit's Accept the right one; Op is
// then called once with both value interfaces. Op is a function object with a `Result` type and a
// call for every ordered pair of value classes (usually a catch-all template for mixed pairs plus
// same-type overloads). The resolvers live on the stack; nothing is allocated.
#ifndef VELRUN_POR_UTIL_BINARY_VALUE_OPERATION_H_
#define VELRUN_POR_UTIL_BINARY_VALUE_OPERATION_H_

#include "por/view.h"

namespace Por {
namespace Util {
namespace Detail {

template <class Op, class V>
class RightResolver final : public View::UnitReader {
 public:
  using Result = typename Op::Result;
  RightResolver(Result* result, const V& left, Op& op) : result_(result), left_(left), op_(op) {}
#define VELRUN_POR_VISIT(name, cls, index) \
  void Visit##name(const View::cls& right) override { *result_ = op_(left_, right); }
  VELRUN_POR_VALUE_CLASSES(VELRUN_POR_VISIT)
#undef VELRUN_POR_VISIT

 private:
  Result* result_;
  const V& left_;
  Op& op_;
};

template <class Op>
class LeftResolver final : public View::UnitReader {
 public:
  using Result = typename Op::Result;
  LeftResolver(Result* result, const View::Unit& right, Op& op) : result_(result), right_(right), op_(op) {}
#define VELRUN_POR_VISIT(name, cls, index)                               \
  void Visit##name(const View::cls& left) override {                     \
    RightResolver<Op, View::cls> resolver(result_, left, op_);           \
    right_.Accept(resolver);                                             \
  }
  VELRUN_POR_VALUE_CLASSES(VELRUN_POR_VISIT)
#undef VELRUN_POR_VISIT

 private:
  Result* result_;
  const View::Unit& right_;
  Op& op_;
};

}  // namespace Detail

// Op(left value, right value). `initial` is returned only when a unit's Accept visits nothing.
template <class Op>
typename Op::Result BinaryValueOperation(const View::Unit& left, const View::Unit& right, Op& op,
                                         typename Op::Result initial = typename Op::Result()) {
  typename Op::Result result = initial;
  Detail::LeftResolver<Op> resolver(&result, right, op);
  left.Accept(resolver);
  return result;
}

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_BINARY_VALUE_OPERATION_H_
