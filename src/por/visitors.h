// Ready-made unit visitors: the do-nothing base, the adaptor that turns a visit into a call of an
// operation object, and the visitors that accept one value type and reject all others.
#ifndef VELRUN_POR_VISITORS_H_
#define VELRUN_POR_VISITORS_H_

#include "por/construction.h"
#include "por/modification.h"
#include "por/view.h"

namespace Por {
namespace View {

// Every visit does nothing: the base of visitors that care about one or two value types.
class NullVisitor : public UnitReader {
 public:
#define VELRUN_POR_VISIT(name, cls, index) \
  void Visit##name(const cls&) override {}
  VELRUN_POR_VALUE_CLASSES(VELRUN_POR_VISIT)
#undef VELRUN_POR_VISIT
};

// Every visit goes on to `client` unchanged: the base of readers that decorate one value type on
// its way (they override that visit).
class ForwardingVisitor : public UnitReader {
 public:
  explicit ForwardingVisitor(UnitReader& client) : client_(client) {}
#define VELRUN_POR_VISIT(name, cls, index) \
  void Visit##name(const cls& value) override { client_.Visit##name(value); }
  VELRUN_POR_VALUE_CLASSES(VELRUN_POR_VISIT)
#undef VELRUN_POR_VISIT

 protected:
  UnitReader& client_;
};

namespace Detail {
// Each visit calls (*op)(value) with the value class of the visited type, so one Accept runs
// exactly one of Op's overloads.
template <class Op>
class UnitVisitorAdaptor final : public UnitReader {
 public:
  explicit UnitVisitorAdaptor(Op* op) : op_(op) {}
#define VELRUN_POR_VISIT(name, cls, index) \
  void Visit##name(const cls& value) override { (*op_)(value); }
  VELRUN_POR_VALUE_CLASSES(VELRUN_POR_VISIT)
#undef VELRUN_POR_VISIT

 private:
  Op* op_;
};
}  // namespace Detail

// Every visit throws Common::Error 0xFA000A naming `expected` and the visited type; derived
// visitors override the visit of the one type they accept.
class TypeMismatchThrowingVisitor : public UnitReader {
 public:
  explicit TypeMismatchThrowingVisitor(int expected) : expected_(expected) {}
#define VELRUN_POR_VISIT(name, cls, index) \
  void Visit##name(const cls&) override { Fail(index); }
  VELRUN_POR_VALUE_CLASSES(VELRUN_POR_VISIT)
#undef VELRUN_POR_VISIT

 private:
  [[noreturn]] void Fail(int actual) const;
  int expected_;
};

class CompositeVisitor : public TypeMismatchThrowingVisitor {
 public:
  CompositeVisitor() : TypeMismatchThrowingVisitor(Type::kComposite) {}
  void VisitComposite(const CompositeValue&) override {}
};

class ArrayVisitor : public TypeMismatchThrowingVisitor {
 public:
  ArrayVisitor() : TypeMismatchThrowingVisitor(Type::kArray) {}
  void VisitArray(const ArrayValue&) override {}
};

// Runs the array's ForEach with the processor; a unit that is not an array throws 0xFA000A.
class ForEachArrayElementVisitor final : public ArrayVisitor {
 public:
  explicit ForEachArrayElementVisitor(ItemProcessor<const Unit>& processor) : processor_(processor) {}
  void VisitArray(const ArrayValue& value) override { value.ForEach(processor_); }

 private:
  ItemProcessor<const Unit>& processor_;
};

}  // namespace View

namespace Modification {
namespace Detail {
template <class Op>
class UnitVisitorAdaptor final : public UnitWriter {
 public:
  explicit UnitVisitorAdaptor(Op* op) : op_(op) {}
#define VELRUN_POR_VISIT(name, cls, index) \
  void Visit##name(cls& value) override { (*op_)(value); }
  VELRUN_POR_VALUE_CLASSES(VELRUN_POR_VISIT)
#undef VELRUN_POR_VISIT

 private:
  Op* op_;
};
}  // namespace Detail
}  // namespace Modification

namespace Construction {

class NullVisitor : public UnitBuilder {
 public:
#define VELRUN_POR_VISIT(name, cls, index) \
  void Visit##name(cls&) override {}
  VELRUN_POR_VALUE_CLASSES(VELRUN_POR_VISIT)
#undef VELRUN_POR_VISIT
};

namespace Detail {
template <class Op>
class UnitVisitorAdaptor final : public UnitBuilder {
 public:
  explicit UnitVisitorAdaptor(Op* op) : op_(op) {}
#define VELRUN_POR_VISIT(name, cls, index) \
  void Visit##name(cls& value) override { (*op_)(value); }
  VELRUN_POR_VALUE_CLASSES(VELRUN_POR_VISIT)
#undef VELRUN_POR_VISIT

 private:
  Op* op_;
};
}  // namespace Detail

class TypeMismatchThrowingVisitor : public UnitBuilder {
 public:
  explicit TypeMismatchThrowingVisitor(int expected) : expected_(expected) {}
#define VELRUN_POR_VISIT(name, cls, index) \
  void Visit##name(cls&) override { Fail(index); }
  VELRUN_POR_VALUE_CLASSES(VELRUN_POR_VISIT)
#undef VELRUN_POR_VISIT

 private:
  [[noreturn]] void Fail(int actual) const;
  int expected_;
};

class CompositeVisitor : public TypeMismatchThrowingVisitor {
 public:
  CompositeVisitor() : TypeMismatchThrowingVisitor(Type::kComposite) {}
  void VisitComposite(CompositeValue&) override {}
};

class ArrayVisitor : public TypeMismatchThrowingVisitor {
 public:
  ArrayVisitor() : TypeMismatchThrowingVisitor(Type::kArray) {}
  void VisitArray(ArrayValue&) override {}
};

}  // namespace Construction
}  // namespace Por

#endif  // VELRUN_POR_VISITORS_H_
