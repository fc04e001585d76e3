// Value sets of the match registries: the distinct values of one kind, in the kind's ascending
// order, saved as an Array of units of that kind.
//
// Orders: integers numerically; Double totally (NaN after every number and equal to NaN, -0.0
// equal to 0.0); false before true; Blob and String lexicographically by unsigned byte / UTF-16
// code unit, a proper prefix first; Guid in GUID order; Error by the code of its top record (two
// errors with one code are one element, the first stays).
#ifndef VELRUN_POR_MATCH_VALUE_SET_H_
#define VELRUN_POR_MATCH_VALUE_SET_H_

#include <cstdint>
#include <memory>
#include <set>

#include "common/error.h"
#include "common/guid.h"
#include "common/types.h"
#include "por/match/constraint.h"
#include "por/unit_factory.h"
#include "por/util/arrays.h"
#include "por/util/value_compare.h"
#include "por/value_type.h"

// X(Name, stored type) for the fourteen kinds a discrete registry records, in type index order.
#define VELRUN_MATCH_RECORDED_KINDS(X) \
  X(Boolean, bool)                     \
  X(Byte, uint8_t)                     \
  X(SByte, int8_t)                     \
  X(Word, uint16_t)                    \
  X(SWord, int16_t)                    \
  X(DWord, uint32_t)                   \
  X(SDWord, int32_t)                   \
  X(QWord, uint64_t)                   \
  X(SQWord, int64_t)                   \
  X(Double, double)                    \
  X(Blob, ::Por::Blob)                 \
  X(Guid, ::Common::Guid)              \
  X(String, ::Common::WString)         \
  X(Error, ::Common::Error)

namespace Por {
namespace Match {

template <class T>
class ValueStorage : public Common::NonCopyable {
 public:
  using Arg = typename ValueArg<T>::Type;
  // True when the value was not there yet.
  virtual bool Add(Arg value) = 0;
  virtual bool Contains(Arg value) const = 0;
  // An Array of the values in ascending order.
  virtual std::unique_ptr<Construction::Unit> Save(Construction::UnitFactory& factory) const = 0;
};

namespace Detail {

template <class T>
struct ValueLess {
  bool operator()(const T& a, const T& b) const { return Util::CompareScalars(a, b) < 0; }
};
template <>
struct ValueLess<Blob> {
  bool operator()(const Blob& a, const Blob& b) const { return Util::CompareBlobs(a, b) < 0; }
};
template <>
struct ValueLess<Common::Guid> {
  bool operator()(const Common::Guid& a, const Common::Guid& b) const { return Common::Guid::Compare(a, b); }
};
template <>
struct ValueLess<Common::WString> {
  bool operator()(const Common::WString& a, const Common::WString& b) const { return Util::CompareStrings(a, b) < 0; }
};
template <>
struct ValueLess<Common::Error> {
  bool operator()(const Common::Error& a, const Common::Error& b) const { return a.GetCode() < b.GetCode(); }
};

// A unit of the value's kind, made by the factory.
#define VELRUN_MATCH_MAKE_UNIT(name, type)                                                         \
  inline std::unique_ptr<Construction::Unit> MakeUnit(Construction::UnitFactory& factory, const type& value) { \
    return factory.Create##name(value);                                                            \
  }
VELRUN_MATCH_RECORDED_KINDS(VELRUN_MATCH_MAKE_UNIT)
#undef VELRUN_MATCH_MAKE_UNIT

}  // namespace Detail

template <class T>
class ValueSet final : public ValueStorage<T> {
 public:
  using Arg = typename ValueStorage<T>::Arg;
  bool Add(Arg value) override { return values_.insert(value).second; }
  bool Contains(Arg value) const override { return values_.count(value) != 0; }
  std::unique_ptr<Construction::Unit> Save(Construction::UnitFactory& factory) const override {
    std::unique_ptr<Construction::Unit> array = factory.CreateArray();
    for (const T& value : values_) Util::AppendArrayElement(*array, Detail::MakeUnit(factory, value));
    return array;
  }
  bool IsEmpty() const { return values_.empty(); }

 private:
  std::set<T, Detail::ValueLess<T>> values_;
};

}  // namespace Match
}  // namespace Por

#endif  // VELRUN_POR_MATCH_VALUE_SET_H_
