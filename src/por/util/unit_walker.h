// Unit walks: a unit tree as a flat, depth-first sequence of events.
//
// Grammar of every walk: unit = BeginUnit, value, traits, EndUnit; value = one scalar event, or
// OnComposite followed (in a recursive walk) by OnProperty(name) + unit per property in name order,
// or OnArray followed by one unit per element; traits = OnTrait(name) + unit per trait in trait-set
// order. The guide decides per unit whether its value is walked recursively and whether its traits
// are walked. Walks allocate nothing per unit and never stop early; an exception from an event
// ends the walk.
#ifndef VELRUN_POR_UTIL_UNIT_WALKER_H_
#define VELRUN_POR_UTIL_UNIT_WALKER_H_

#include <cstdint>

#include "por/view.h"

namespace Por {
namespace Util {

class UnitWalker : public Common::NonCopyable {
 public:
  virtual void BeginUnit() = 0;
  virtual void EndUnit() = 0;
  virtual void OnProperty(const NameRef& name) = 0;
  virtual void OnTrait(const NameRef& name) = 0;
  virtual void OnNil() = 0;
  virtual void OnError(const Common::Error& value) = 0;
  virtual void OnString(const Common::WString& value) = 0;
  virtual void OnGuid(const Common::Guid& value) = 0;
  virtual void OnBlob(const Blob& value) = 0;
  virtual void OnDouble(double value) = 0;
  virtual void OnSQWord(int64_t value) = 0;
  virtual void OnQWord(uint64_t value) = 0;
  virtual void OnSDWord(int32_t value) = 0;
  virtual void OnDWord(uint32_t value) = 0;
  virtual void OnSWord(int16_t value) = 0;
  virtual void OnWord(uint16_t value) = 0;
  virtual void OnSByte(int8_t value) = 0;
  virtual void OnByte(uint8_t value) = 0;
  virtual void OnBoolean(bool value) = 0;
  virtual void OnArray() = 0;
  virtual void OnComposite() = 0;
};

class TraitValueCrossroad : public Common::NonCopyable {
 public:
  virtual void WalkValue(bool recursive) = 0;
  virtual void WalkTraits() = 0;
};

// Called once for every unit whose content is walked; decides by calling the crossroad.
class TraitValueGuide : public Common::NonCopyable {
 public:
  virtual void Guide(TraitValueCrossroad& crossroad) = 0;
};

// The value with all members, then the traits, at every level.
class WalkValueFirstGuide final : public TraitValueGuide {
 public:
  void Guide(TraitValueCrossroad& crossroad) override;
};

// The first unit's value without members, then its traits; every later unit (those reached through
// the traits) by the inner guide. Serves one walk.
class WalkNotRecursiveWithTraitsGuide final : public TraitValueGuide {
 public:
  explicit WalkNotRecursiveWithTraitsGuide(TraitValueGuide& inner) : inner_(inner) {}
  void Guide(TraitValueCrossroad& crossroad) override;

 private:
  TraitValueGuide& inner_;
  bool first_ = true;
};

// BeginUnit, the content, EndUnit.
void Walk(const View::Unit& unit, TraitValueGuide& guide, UnitWalker& walker);
// The content only (value and traits as the guide decides).
void WalkContent(const View::Unit& unit, TraitValueGuide& guide, UnitWalker& walker);

// Every event does nothing.
class NullUnitWalker : public UnitWalker {
 public:
  void BeginUnit() override {}
  void EndUnit() override {}
  void OnProperty(const NameRef&) override {}
  void OnTrait(const NameRef&) override {}
  void OnNil() override {}
  void OnError(const Common::Error&) override {}
  void OnString(const Common::WString&) override {}
  void OnGuid(const Common::Guid&) override {}
  void OnBlob(const Blob&) override {}
  void OnDouble(double) override {}
  void OnSQWord(int64_t) override {}
  void OnQWord(uint64_t) override {}
  void OnSDWord(int32_t) override {}
  void OnDWord(uint32_t) override {}
  void OnSWord(int16_t) override {}
  void OnWord(uint16_t) override {}
  void OnSByte(int8_t) override {}
  void OnByte(uint8_t) override {}
  void OnBoolean(bool) override {}
  void OnArray() override {}
  void OnComposite() override {}
};

// Forwards every event to the target (not owned); SetTarget re-aims it.
class UnitWalkerDelegate : public UnitWalker {
 public:
  explicit UnitWalkerDelegate(UnitWalker& target) : target_(&target) {}
  void BeginUnit() override { target_->BeginUnit(); }
  void EndUnit() override { target_->EndUnit(); }
  void OnProperty(const NameRef& name) override { target_->OnProperty(name); }
  void OnTrait(const NameRef& name) override { target_->OnTrait(name); }
  void OnNil() override { target_->OnNil(); }
  void OnError(const Common::Error& value) override { target_->OnError(value); }
  void OnString(const Common::WString& value) override { target_->OnString(value); }
  void OnGuid(const Common::Guid& value) override { target_->OnGuid(value); }
  void OnBlob(const Blob& value) override { target_->OnBlob(value); }
  void OnDouble(double value) override { target_->OnDouble(value); }
  void OnSQWord(int64_t value) override { target_->OnSQWord(value); }
  void OnQWord(uint64_t value) override { target_->OnQWord(value); }
  void OnSDWord(int32_t value) override { target_->OnSDWord(value); }
  void OnDWord(uint32_t value) override { target_->OnDWord(value); }
  void OnSWord(int16_t value) override { target_->OnSWord(value); }
  void OnWord(uint16_t value) override { target_->OnWord(value); }
  void OnSByte(int8_t value) override { target_->OnSByte(value); }
  void OnByte(uint8_t value) override { target_->OnByte(value); }
  void OnBoolean(bool value) override { target_->OnBoolean(value); }
  void OnArray() override { target_->OnArray(); }
  void OnComposite() override { target_->OnComposite(); }

 protected:
  void SetDelegateTarget(UnitWalker& target) { target_ = &target; }

 private:
  UnitWalker* target_;
};

class SwitchingUnitWalker final : public UnitWalkerDelegate {
 public:
  explicit SwitchingUnitWalker(UnitWalker& target) : UnitWalkerDelegate(target) {}
  void SetTarget(UnitWalker& target) { SetDelegateTarget(target); }
};

// Every event to the first walker, then to the second (neither owned).
class DualUnitWalker final : public UnitWalker {
 public:
  DualUnitWalker(UnitWalker& first, UnitWalker& second) : first_(first), second_(second) {}
  void BeginUnit() override { first_.BeginUnit(), second_.BeginUnit(); }
  void EndUnit() override { first_.EndUnit(), second_.EndUnit(); }
  void OnProperty(const NameRef& name) override { first_.OnProperty(name), second_.OnProperty(name); }
  void OnTrait(const NameRef& name) override { first_.OnTrait(name), second_.OnTrait(name); }
  void OnNil() override { first_.OnNil(), second_.OnNil(); }
  void OnError(const Common::Error& v) override { first_.OnError(v), second_.OnError(v); }
  void OnString(const Common::WString& v) override { first_.OnString(v), second_.OnString(v); }
  void OnGuid(const Common::Guid& v) override { first_.OnGuid(v), second_.OnGuid(v); }
  void OnBlob(const Blob& v) override { first_.OnBlob(v), second_.OnBlob(v); }
  void OnDouble(double v) override { first_.OnDouble(v), second_.OnDouble(v); }
  void OnSQWord(int64_t v) override { first_.OnSQWord(v), second_.OnSQWord(v); }
  void OnQWord(uint64_t v) override { first_.OnQWord(v), second_.OnQWord(v); }
  void OnSDWord(int32_t v) override { first_.OnSDWord(v), second_.OnSDWord(v); }
  void OnDWord(uint32_t v) override { first_.OnDWord(v), second_.OnDWord(v); }
  void OnSWord(int16_t v) override { first_.OnSWord(v), second_.OnSWord(v); }
  void OnWord(uint16_t v) override { first_.OnWord(v), second_.OnWord(v); }
  void OnSByte(int8_t v) override { first_.OnSByte(v), second_.OnSByte(v); }
  void OnByte(uint8_t v) override { first_.OnByte(v), second_.OnByte(v); }
  void OnBoolean(bool v) override { first_.OnBoolean(v), second_.OnBoolean(v); }
  void OnArray() override { first_.OnArray(), second_.OnArray(); }
  void OnComposite() override { first_.OnComposite(), second_.OnComposite(); }

 private:
  UnitWalker& first_;
  UnitWalker& second_;
};

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_UNIT_WALKER_H_
