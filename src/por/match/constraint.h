// Match constraints: a pattern unit replayed, condition by condition, into a constraint definition.
//
// A pattern is an ordinary unit. Its traits "Is" (a String type name), "EqualValue", "Greater",
// "GreaterEqual", "Less", "LessEqual" (a scalar value) and "ValueIn" (an Array of scalars of one
// kind) are conditions on the wanted unit; each property of a composite pattern is a pattern for
// the same-named property; a pattern without any trait asks for equality with its own value.
// Nil, Blob, Error, Array and Composite values give no value condition and are skipped.
//
// A constraint decides nothing: the definition it is replayed into does. Constraints, conditions
// and definitions are stack objects of one Define call and refer into the pattern, which must not
// change meanwhile; nothing here allocates.
#ifndef VELRUN_POR_MATCH_CONSTRAINT_H_
#define VELRUN_POR_MATCH_CONSTRAINT_H_

#include <cstdint>

#include "common/guid.h"
#include "common/types.h"
#include "por/name_ref.h"
#include "por/view.h"

// X(Name, carried type) for the twelve scalar kinds with value conditions, in definition slot order.
#define VELRUN_MATCH_KINDS(X)    \
  X(String, ::Common::WString) \
  X(Guid, ::Common::Guid)      \
  X(Double, double)            \
  X(SQWord, int64_t)           \
  X(QWord, uint64_t)           \
  X(SDWord, int32_t)           \
  X(DWord, uint32_t)           \
  X(SWord, int16_t)            \
  X(Word, uint16_t)            \
  X(SByte, int8_t)             \
  X(Byte, uint8_t)             \
  X(Boolean, bool)

namespace Por {
namespace Match {

// How a value of kind T is handed to definitions: by value up to 32 bits, else by const reference.
template <class T>
struct ValueArg {
  using Type = const T&;
};
#define VELRUN_MATCH_BY_VALUE(T) \
  template <>                    \
  struct ValueArg<T> {           \
    using Type = T;              \
  };
VELRUN_MATCH_BY_VALUE(int32_t)
VELRUN_MATCH_BY_VALUE(uint32_t)
VELRUN_MATCH_BY_VALUE(int16_t)
VELRUN_MATCH_BY_VALUE(uint16_t)
VELRUN_MATCH_BY_VALUE(int8_t)
VELRUN_MATCH_BY_VALUE(uint8_t)
VELRUN_MATCH_BY_VALUE(bool)
#undef VELRUN_MATCH_BY_VALUE

// The comparisons a value condition of kind T can be.
template <class T>
class ValueConstraintDefinition {
 public:
  using Arg = typename ValueArg<T>::Type;
  virtual void DefineEqual(Arg value) = 0;
  virtual void DefineGreater(Arg value) = 0;
  virtual void DefineGreaterOrEqual(Arg value) = 0;
  virtual void DefineLess(Arg value) = 0;
  virtual void DefineLessOrEqual(Arg value) = 0;
  // Issued by no constraint of this system.
  virtual void DefineRange(Arg low, Arg high) = 0;
  // Once per element of a "ValueIn" list.
  virtual void DefineValueInItem(Arg value) = 0;
  // Issued by no constraint of this system.
  virtual void DefineUnconstrained() = 0;

 protected:
  ~ValueConstraintDefinition() = default;
};

// A condition on a value of kind T; Accept tells the definition which comparison it is.
template <class T>
class ValueConstraint {
 public:
  virtual void Accept(ValueConstraintDefinition<T>& definition) const = 0;

 protected:
  ~ValueConstraint() = default;
};

class Constraint;

class ConstraintDefinition {
 public:
#define VELRUN_MATCH_DEFINE(name, type) virtual void Define(const ValueConstraint<type>& condition) = 0;
  VELRUN_MATCH_KINDS(VELRUN_MATCH_DEFINE)
#undef VELRUN_MATCH_DEFINE
  // The constraint lives only during the call.
  virtual void DefineProperty(const NameRef& name, const Constraint& constraint) = 0;
  virtual void DefineIs(const Common::WString& type_name) = 0;

 protected:
  ~ConstraintDefinition() = default;
};

class Constraint {
 public:
  virtual void Define(ConstraintDefinition& definition) const = 0;

 protected:
  ~Constraint() = default;
};

// Every operation does nothing: the base of definitions that care about a few conditions.
class NullConstraintDefinition : public ConstraintDefinition {
 public:
#define VELRUN_MATCH_DEFINE(name, type) \
  void Define(const ValueConstraint<type>&) override {}
  VELRUN_MATCH_KINDS(VELRUN_MATCH_DEFINE)
#undef VELRUN_MATCH_DEFINE
  void DefineProperty(const NameRef&, const Constraint&) override {}
  void DefineIs(const Common::WString&) override {}

 protected:
  ~NullConstraintDefinition() = default;
};

// Throws Por::ModuleError 0xFA0001 "Unimplemented ValueConstraintDefenition for "<operation>"".
[[noreturn]] void RaiseUnimplementedDefinition(const char* operation);

// A value definition that refuses the ordering comparisons ("Greater", "GreaterOrEqual", "Less",
// "LessOrEqual", "Range") with RaiseUnimplementedDefinition.
template <class T>
class ThrowingValueConstraintDefinition : public ValueConstraintDefinition<T> {
 public:
  using Arg = typename ValueConstraintDefinition<T>::Arg;
  void DefineGreater(Arg) override { RaiseUnimplementedDefinition("Greater"); }
  void DefineGreaterOrEqual(Arg) override { RaiseUnimplementedDefinition("GreaterOrEqual"); }
  void DefineLess(Arg) override { RaiseUnimplementedDefinition("Less"); }
  void DefineLessOrEqual(Arg) override { RaiseUnimplementedDefinition("LessOrEqual"); }
  void DefineRange(Arg, Arg) override { RaiseUnimplementedDefinition("Range"); }

 protected:
  ~ThrowingValueConstraintDefinition() = default;
};

// The plain constraints: each replays one part of the vocabulary from a pattern it borrows.
#define VELRUN_MATCH_PLAIN(name)                                                 \
  class name final : public Constraint {                                         \
   public:                                                                       \
    explicit name(const View::Unit& pattern) : pattern_(pattern) {}              \
    void Define(ConstraintDefinition& definition) const override;                \
                                                                                 \
   private:                                                                      \
    const View::Unit& pattern_;                                                  \
  };
VELRUN_MATCH_PLAIN(PlainIsConstraint)
VELRUN_MATCH_PLAIN(PlainPropertyConstraint)
VELRUN_MATCH_PLAIN(PlainSimpleValueEqualConstraint)
VELRUN_MATCH_PLAIN(PlainValueEqualConstraint)
VELRUN_MATCH_PLAIN(PlainValueGreaterConstraint)
VELRUN_MATCH_PLAIN(PlainValueGreaterOrEqualConstraint)
VELRUN_MATCH_PLAIN(PlainValueLessConstraint)
VELRUN_MATCH_PLAIN(PlainValueLessOrEqualConstraint)
VELRUN_MATCH_PLAIN(PlainValueInConstraint)
// The whole pattern: Is, Property, SimpleValueEqual, ValueEqual, ValueGreater,
// ValueGreaterOrEqual, ValueLess, ValueLessOrEqual and ValueIn, in this order.
VELRUN_MATCH_PLAIN(PlainConstraint)
#undef VELRUN_MATCH_PLAIN

}  // namespace Match
}  // namespace Por

#endif  // VELRUN_POR_MATCH_CONSTRAINT_H_
