// Small builders of in-memory units for the unit-model tests:
//   auto u = Comp({{"a", DW(1)}, {"b", Arr({Nil(), Str(u"x")})}});
//   Trait(*u, "t", DW(2));
#ifndef VELRUN_TESTS_POR_UNIT_FIXTURES_H_
#define VELRUN_TESTS_POR_UNIT_FIXTURES_H_

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "por/in_memory_unit_factory.h"
#include "por/visitors.h"

namespace Por {
namespace Testing {

using UnitPtr = std::unique_ptr<Construction::Unit>;

inline Construction::InMemoryUnitFactory& F() { return *Construction::InMemoryUnitFactory::Instance(); }

// Another factory type, so that copies and readers build through its calls rather than in place.
// It counts the composites it made, e.g. to see how many objects a store rebuilt.
class ForwardingFactory final : public Construction::UnitFactory {
 public:
  std::atomic<uint64_t> composites{0};

  std::unique_ptr<Construction::Unit> CreateNil() override { return F().CreateNil(); }
#define FORWARD_SCALAR(name, type, index) \
  std::unique_ptr<Construction::Unit> Create##name(type value) override { return F().Create##name(value); }
  VELRUN_POR_SCALAR_TYPES(FORWARD_SCALAR)
#undef FORWARD_SCALAR
#define FORWARD_COMPLEX(name, type, index) \
  std::unique_ptr<Construction::Unit> Create##name(const type& value) override { return F().Create##name(value); }
  VELRUN_POR_COMPLEX_TYPES(FORWARD_COMPLEX)
#undef FORWARD_COMPLEX
  std::unique_ptr<Construction::Unit> CreateArray() override { return F().CreateArray(); }
  std::unique_ptr<Construction::Unit> CreateComposite() override {
    ++composites;
    return F().CreateComposite();
  }
  std::unique_ptr<View::Trait> CreateTrait(const NameRef& name, std::unique_ptr<Construction::Unit> value) override {
    return F().CreateTrait(name, std::move(value));
  }
  std::unique_ptr<Construction::Property> CreateProperty(const NameRef& name,
                                                         std::unique_ptr<Construction::Unit> unit) override {
    return F().CreateProperty(name, std::move(unit));
  }
};

inline UnitPtr Nil() { return F().CreateNil(); }
inline UnitPtr Bool(bool v) { return F().CreateBoolean(v); }
inline UnitPtr Byte(uint8_t v) { return F().CreateByte(v); }
inline UnitPtr SByte(int8_t v) { return F().CreateSByte(v); }
inline UnitPtr Word(uint16_t v) { return F().CreateWord(v); }
inline UnitPtr SWord(int16_t v) { return F().CreateSWord(v); }
inline UnitPtr DW(uint32_t v) { return F().CreateDWord(v); }
inline UnitPtr SDW(int32_t v) { return F().CreateSDWord(v); }
inline UnitPtr QW(uint64_t v) { return F().CreateQWord(v); }
inline UnitPtr SQW(int64_t v) { return F().CreateSQWord(v); }
inline UnitPtr Dbl(double v) { return F().CreateDouble(v); }
inline UnitPtr Bytes(std::vector<uint8_t> v) { return F().CreateBlob(v); }
inline UnitPtr Str(const Common::WString& v) { return F().CreateString(v); }
inline UnitPtr GuidU(const Common::Guid& v) { return F().CreateGuid(v); }
inline UnitPtr Err(uint32_t code, const char* text = "fixture") {
  return F().CreateError(Common::Error::CreateWithAnsiText(0x1234, code, text));
}

inline void Append(Construction::Unit& array, UnitPtr element) {
  struct Appender final : Construction::ArrayVisitor {
    UnitPtr element;
    void VisitArray(Construction::ArrayValue& array) override { array.PushBack(std::move(element)); }
  } appender;
  appender.element = std::move(element);
  array.Accept(appender);
}

inline void Set(Construction::Unit& composite, const NameRef& name, UnitPtr unit) {
  struct Setter final : Construction::CompositeVisitor {
    const NameRef* name;
    UnitPtr unit;
    void VisitComposite(Construction::CompositeValue& composite) override {
      composite.Set(F().CreateProperty(*name, std::move(unit)));
    }
  } setter;
  setter.name = &name;
  setter.unit = std::move(unit);
  composite.Accept(setter);
}

inline Construction::ArrayValue& ArrayOf(Construction::Unit& unit) {
  struct Finder final : Construction::ArrayVisitor {
    Construction::ArrayValue* value = nullptr;
    void VisitArray(Construction::ArrayValue& v) override { value = &v; }
  } finder;
  unit.Accept(finder);
  return *finder.value;
}

inline Construction::CompositeValue& CompositeOf(Construction::Unit& unit) {
  struct Finder final : Construction::CompositeVisitor {
    Construction::CompositeValue* value = nullptr;
    void VisitComposite(Construction::CompositeValue& v) override { value = &v; }
  } finder;
  unit.Accept(finder);
  return *finder.value;
}

// Initializer lists hold const elements, so the fixtures take units through a movable wrapper.
struct Item {
  Item(UnitPtr u) : unit(std::move(u)) {}  // NOLINT
  mutable UnitPtr unit;
};

inline UnitPtr Arr(std::initializer_list<Item> elements) {
  UnitPtr array = F().CreateArray();
  for (const Item& e : elements) Append(*array, std::move(e.unit));
  return array;
}

struct Prop {
  Prop(std::string n, UnitPtr u) : name(std::move(n)), unit(std::move(u)) {}
  std::string name;
  mutable UnitPtr unit;
};

inline UnitPtr Comp(std::initializer_list<Prop> properties) {
  UnitPtr composite = F().CreateComposite();
  for (const Prop& p : properties) Set(*composite, NameRef(p.name), std::move(p.unit));
  return composite;
}

inline void Trait(Construction::Unit& unit, const std::string& name, UnitPtr value) {
  unit.GetTraits().Add(F().CreateTrait(NameRef(name), std::move(value)));
}

// `unit` with one more trait, for building inside expressions.
inline UnitPtr With(UnitPtr unit, const std::string& name, UnitPtr value) {
  Trait(*unit, name, std::move(value));
  return unit;
}

// The traits of a unit as (name, value) pairs in enumeration order.
inline std::vector<std::pair<std::string, const View::Unit*>> TraitList(const View::Unit& unit) {
  std::vector<std::pair<std::string, const View::Unit*>> out;
  auto each = MakeProcessor<const View::Trait>([&](const View::Trait& t) {
    out.emplace_back(t.GetName().ToString(), &t.GetValue());
    return false;
  });
  unit.GetTraits().ForEach(each);
  return out;
}

}  // namespace Testing
}  // namespace Por

#endif  // VELRUN_TESTS_POR_UNIT_FIXTURES_H_
