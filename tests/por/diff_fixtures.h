// Builders of diff markers and an exact judge of units (bit patterns of doubles, binary errors),
// shared by the tests of diff creation and application.
#ifndef VELRUN_TESTS_POR_DIFF_FIXTURES_H_
#define VELRUN_TESTS_POR_DIFF_FIXTURES_H_

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "por/value_type_index.h"
#include "unit_fixtures.h"

namespace Por {
namespace {

using namespace Testing;
using Make = std::function<UnitPtr()>;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

UnitPtr Flag(UnitPtr unit, const char* name) { return With(std::move(unit), name, Nil()); }
UnitPtr Removed() { return Flag(Nil(), "Removed"); }
UnitPtr Added(UnitPtr unit) { return Flag(std::move(unit), "Added"); }
// A "FullDiff" trait record; a null side is the Nil marked "Added" (previous) or "Removed" (new).
UnitPtr Record(UnitPtr previous, UnitPtr next) {
  return Flag(Comp({{"PreviousValue", previous ? std::move(previous) : Flag(Nil(), "Added")},
                    {"NewValue", next ? std::move(next) : Flag(Nil(), "Removed")}}),
              "FullDiff");
}
UnitPtr Packed(UnitPtr unit) { return Flag(std::move(unit), "PackedDiff"); }
UnitPtr ErrText(uint32_t code, const char* text) { return Err(code, text); }

// --- An exact judge: the canonical form of a unit (bit patterns of doubles, binary errors) -------

std::string Canonical(const View::Unit& unit);

struct CanonicalOp {
  std::string out;
  void operator()(const View::NilValue&) { out += "nil"; }
  template <class T>
  void operator()(const View::ScalarValue<T>& v) {
    T value = v.Get();
    out += std::to_string(TypeIndexOf<T>::value) + ":";
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  template <class T>
  void operator()(const View::ComplexValue<T>& v) {
    out += std::to_string(TypeIndexOf<T>::value) + ":";
    const T& value = v.Get();
    if constexpr (std::is_same<T, Common::Error>::value) {
      std::vector<uint8_t> bytes = Common::Error::Serialize(value);
      out.append(bytes.begin(), bytes.end());
    } else if constexpr (std::is_same<T, Common::Guid>::value) {
      out.append(reinterpret_cast<const char*>(&value), sizeof value);
    } else {
      for (auto c : value) out += std::to_string(static_cast<uint32_t>(c)) + ",";
    }
  }
  void operator()(const View::ArrayValue& v) {
    out += "[";
    auto each = MakeProcessor<const View::Unit>([&](const View::Unit& e) {
      out += Canonical(e) + ";";
      return false;
    });
    v.ForEach(each);
    out += "]";
  }
  void operator()(const View::CompositeValue& v) {
    out += "{";
    auto each = MakeProcessor<const View::Property>([&](const View::Property& p) {
      out += p.GetName().ToString() + "=" + Canonical(p.GetUnit()) + ";";
      return false;
    });
    v.ForEach(each);
    out += "}";
  }
};

std::string Canonical(const View::Unit& unit) {
  CanonicalOp op;
  View::Detail::UnitVisitorAdaptor<CanonicalOp> adaptor(&op);
  unit.Accept(adaptor);
  auto each = MakeProcessor<const View::Trait>([&](const View::Trait& t) {
    op.out += "^" + t.GetName().ToString() + "=" + Canonical(t.GetValue());
    return false;
  });
  unit.GetTraits().ForEach(each);
  return op.out;
}

void ExpectSame(const View::Unit& actual, const View::Unit& expected) {
  EXPECT_EQ(Canonical(actual), Canonical(expected));
}

}  // namespace
}  // namespace Por

#endif  // VELRUN_TESTS_POR_DIFF_FIXTURES_H_
