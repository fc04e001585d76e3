// Incremental unit construction: the UnitBuilder call interface and its implementation, the
// UnitAccumulator, plus the walker that replays any walk into a builder.
//
// A unit is built by calls such as Composite, Property("a"), DWord(5), End, Trait("Is"), String(x),
// End, End. The accumulator keeps a stack of open frames and makes every unit once, through its
// factory, with its final value. It can continue an existing unit: a property opened again is
// edited in place. One accumulator belongs to one thread.
#ifndef VELRUN_POR_UTIL_UNIT_ACCUMULATOR_H_
#define VELRUN_POR_UTIL_UNIT_ACCUMULATOR_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "por/unit_factory.h"
#include "por/util/unit_walker.h"

namespace Por {
namespace Util {

class UnitBuilder : public Common::NonCopyable {
 public:
  virtual void Nil() = 0;
  virtual void Boolean(bool value) = 0;
  virtual void Byte(uint8_t value) = 0;
  virtual void SByte(int8_t value) = 0;
  virtual void Word(uint16_t value) = 0;
  virtual void SWord(int16_t value) = 0;
  virtual void DWord(uint32_t value) = 0;
  virtual void SDWord(int32_t value) = 0;
  virtual void QWord(uint64_t value) = 0;
  virtual void SQWord(int64_t value) = 0;
  virtual void Double(double value) = 0;
  virtual void Blob(const Por::Blob& value) = 0;
  virtual void Guid(const Common::Guid& value) = 0;
  virtual void String(const Common::WString& value) = 0;
  virtual void Error(const Common::Error& value) = 0;
  virtual void Array() = 0;
  virtual void Composite() = 0;
  virtual void Property(const NameRef& name) = 0;
  virtual void Trait(const NameRef& name) = 0;
  virtual void End() = 0;
  // The last finished root (null if none), handed out and forgotten.
  virtual std::unique_ptr<Construction::Unit> Release() = 0;
};

// Where a value goes (F = the innermost open frame):
// - F has no unit yet: the value becomes its unit.
// - F's unit is Nil and F owns it (root, new property, trait, new element) or F is an existing
//   property: the Nil is replaced by the value, which takes over the Nil's traits (an existing
//   property is then re-added at End).
// - F is a continued root (UnitAccumulatorInto) getting its first value: the value is laid over the
//   existing root as over an existing property, except that a scalar root is kept as it is.
// - F is the root holding a value other than an array: the value is ignored.
// - F is an existing property: a scalar there takes the value by assignment (0xFA0011 for another
//   type); an array or composite there is kept, and later calls edit it.
// - F is an existing array: the value goes into the next existing element (as for an existing
//   property), then, when they are used up, into a new element.
// - Otherwise the value opens a new element, appended to F's unit at its End (F's unit must be an
//   array: 0xFA000A otherwise).
// Array on an existing property or as the first value of a continued root opens the existing array
// for element-wise editing. End closes the
// innermost frame; the root's End publishes the result and opens a fresh root. A frame closed
// without a value fails with 0xFA000B. Failed calls leave the frame stack as it was (a failing End
// has popped its frame).
class UnitAccumulator final : public UnitBuilder {
 public:
  explicit UnitAccumulator(Construction::UnitFactory& factory);
  // Continues `unit`, which the accumulator owns from now on (it comes back through Release).
  static std::unique_ptr<UnitAccumulator> UnitAccumulatorInto(std::unique_ptr<Construction::Unit> unit,
                                                              Construction::UnitFactory& factory);
  ~UnitAccumulator() override;

  void Nil() override;
  void Boolean(bool value) override;
  void Byte(uint8_t value) override;
  void SByte(int8_t value) override;
  void Word(uint16_t value) override;
  void SWord(int16_t value) override;
  void DWord(uint32_t value) override;
  void SDWord(int32_t value) override;
  void QWord(uint64_t value) override;
  void SQWord(int64_t value) override;
  void Double(double value) override;
  void Blob(const Por::Blob& value) override;
  void Guid(const Common::Guid& value) override;
  void String(const Common::WString& value) override;
  void Error(const Common::Error& value) override;
  void Array() override;
  void Composite() override;
  void Property(const NameRef& name) override;
  void Trait(const NameRef& name) override;
  void End() override;
  std::unique_ptr<Construction::Unit> Release() override;

  // Open frames, the root frame included (for readers that bound their nesting).
  size_t Depth() const { return frames_.size(); }
  Construction::UnitFactory& factory() { return factory_; }

 private:
  // A continued root is a root over a unit handed to UnitAccumulatorInto that has not had its
  // first value yet; a continued root array is one whose array is edited element by element.
  enum class Kind : uint8_t { kRoot, kContinuedRoot, kContinuedRootArray, kNewProperty, kExistingProperty,
                              kExistingArray, kTrait, kNewElement, kExistingElement };
  static bool IsRoot(Kind kind) {
    return kind == Kind::kRoot || kind == Kind::kContinuedRoot || kind == Kind::kContinuedRootArray;
  }
  struct Frame {
    Frame(Kind k, const NameRef& n) : name(n), kind(k) {}
    NameRef name;
    Kind kind;
    std::unique_ptr<Construction::Unit> owned;  // set when the frame owns its unit
    Construction::Unit* unit = nullptr;         // owned or borrowed
    uint32_t existing_count = 0;
    uint32_t next_index = 0;
  };

  // Places the unit that `make` produces, as the rules above say.
  template <class Make>
  void Value(Make make);
  void PushOwned(Kind kind, const NameRef& name, std::unique_ptr<Construction::Unit> unit);
  void PushRoot();

  Construction::UnitFactory& factory_;
  std::vector<Frame> frames_;
  std::unique_ptr<Construction::Unit> result_;
};

// Replays walk events as builder calls: EndUnit is End, BeginUnit is ignored.
class UnitBuildingWalker final : public UnitWalker {
 public:
  explicit UnitBuildingWalker(UnitBuilder& builder) : builder_(builder) {}
  void BeginUnit() override {}
  void EndUnit() override { builder_.End(); }
  void OnProperty(const NameRef& name) override { builder_.Property(name); }
  void OnTrait(const NameRef& name) override { builder_.Trait(name); }
  void OnNil() override { builder_.Nil(); }
  void OnError(const Common::Error& value) override { builder_.Error(value); }
  void OnString(const Common::WString& value) override { builder_.String(value); }
  void OnGuid(const Common::Guid& value) override { builder_.Guid(value); }
  void OnBlob(const Por::Blob& value) override { builder_.Blob(value); }
  void OnDouble(double value) override { builder_.Double(value); }
  void OnSQWord(int64_t value) override { builder_.SQWord(value); }
  void OnQWord(uint64_t value) override { builder_.QWord(value); }
  void OnSDWord(int32_t value) override { builder_.SDWord(value); }
  void OnDWord(uint32_t value) override { builder_.DWord(value); }
  void OnSWord(int16_t value) override { builder_.SWord(value); }
  void OnWord(uint16_t value) override { builder_.Word(value); }
  void OnSByte(int8_t value) override { builder_.SByte(value); }
  void OnByte(uint8_t value) override { builder_.Byte(value); }
  void OnBoolean(bool value) override { builder_.Boolean(value); }
  void OnArray() override { builder_.Array(); }
  void OnComposite() override { builder_.Composite(); }

 private:
  UnitBuilder& builder_;
};

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_UNIT_ACCUMULATOR_H_
