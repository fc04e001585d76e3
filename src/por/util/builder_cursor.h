// Por::Util::BuilderCursor: the fluent face of the unit builder, for writing units inline:
//
//   std::unique_ptr<Construction::Unit> unit = Util::MakeBuilderCursor(factory)
//       .Composite().Property("Name").String(text).End().Trait("IsEmpty").Nil().End().End().Release();
//
// Every call forwards to one shared UnitBuilder (a UnitAccumulator: the frames and every rule about
// where a value goes are its) and returns the cursor. Copies share the builder and the factory, so
// a call through any copy acts on the same frames; they must stay on one thread.
#ifndef VELRUN_POR_UTIL_BUILDER_CURSOR_H_
#define VELRUN_POR_UTIL_BUILDER_CURSOR_H_

#include <memory>
#include <string>

#include "por/util/unit_accumulator.h"

namespace Por {
namespace Util {

class BuilderCursor {
 public:
  // A cursor over a new accumulator made with `factory`.
  explicit BuilderCursor(Construction::UnitFactory& factory);
  // A cursor that continues `unit` (owned by the accumulator until Release hands it back).
  static BuilderCursor BuilderCursorInto(std::unique_ptr<Construction::Unit> unit,
                                         Construction::UnitFactory& factory);
  BuilderCursor(std::shared_ptr<UnitBuilder> builder, Construction::UnitFactory& factory)
      : builder_(std::move(builder)), factory_(&factory) {}

  BuilderCursor& Nil() { return builder_->Nil(), *this; }
  BuilderCursor& Boolean(bool v) { return builder_->Boolean(v), *this; }
  BuilderCursor& Byte(uint8_t v) { return builder_->Byte(v), *this; }
  BuilderCursor& SByte(int8_t v) { return builder_->SByte(v), *this; }
  BuilderCursor& Word(uint16_t v) { return builder_->Word(v), *this; }
  BuilderCursor& SWord(int16_t v) { return builder_->SWord(v), *this; }
  BuilderCursor& DWord(uint32_t v) { return builder_->DWord(v), *this; }
  BuilderCursor& SDWord(int32_t v) { return builder_->SDWord(v), *this; }
  BuilderCursor& QWord(uint64_t v) { return builder_->QWord(v), *this; }
  BuilderCursor& SQWord(int64_t v) { return builder_->SQWord(v), *this; }
  BuilderCursor& Double(double v) { return builder_->Double(v), *this; }
  BuilderCursor& Blob(const Por::Blob& v) { return builder_->Blob(v), *this; }
  BuilderCursor& Guid(const Common::Guid& v) { return builder_->Guid(v), *this; }
  BuilderCursor& String(const Common::WString& v) { return builder_->String(v), *this; }
  BuilderCursor& String(const char16_t* v) { return builder_->String(Common::WString(v)), *this; }
  // Narrow text widened byte by byte (0x00..0xFF to the same code unit), up to its first zero byte.
  BuilderCursor& String(const std::string& v);
  BuilderCursor& String() { return builder_->String(Common::WString()), *this; }
  BuilderCursor& Error(const Common::Error& v) { return builder_->Error(v), *this; }
  BuilderCursor& Array() { return builder_->Array(), *this; }
  BuilderCursor& Composite() { return builder_->Composite(), *this; }
  BuilderCursor& Property(const NameRef& name) { return builder_->Property(name), *this; }
  BuilderCursor& Trait(const NameRef& name) { return builder_->Trait(name), *this; }
  BuilderCursor& End() { return builder_->End(), *this; }
  // A deep copy of `unit` (value and traits) into the current place, which is then closed.
  BuilderCursor& Unit(const View::Unit& unit);
  // The unit's value and traits into the current place, left open.
  BuilderCursor& UnitContent(const View::Unit& unit);
  // Runs a schema builder (the function of a construction keyword) on this cursor.
  BuilderCursor& ApplySchema(BuilderCursor (*schema)(BuilderCursor cursor)) {
    schema(*this);
    return *this;
  }
  // The finished root, or null when no root was ended.
  std::unique_ptr<Construction::Unit> Release() { return builder_->Release(); }

  Construction::UnitFactory& factory() const { return *factory_; }
  UnitBuilder& builder() const { return *builder_; }

 private:
  std::shared_ptr<UnitBuilder> builder_;
  Construction::UnitFactory* factory_;
};

inline BuilderCursor MakeBuilderCursor(Construction::UnitFactory& factory) { return BuilderCursor(factory); }
inline BuilderCursor MakeBuilderCursorInto(std::unique_ptr<Construction::Unit> unit,
                                           Construction::UnitFactory& factory) {
  return BuilderCursor::BuilderCursorInto(std::move(unit), factory);
}

// Replays walk events as cursor calls (EndUnit is End, BeginUnit nothing).
class UnitConstructingWalker final : public UnitWalker {
 public:
  explicit UnitConstructingWalker(BuilderCursor& cursor) : cursor_(cursor) {}
  void BeginUnit() override {}
  void EndUnit() override { cursor_.End(); }
  void OnProperty(const NameRef& name) override { cursor_.Property(name); }
  void OnTrait(const NameRef& name) override { cursor_.Trait(name); }
  void OnNil() override { cursor_.Nil(); }
  void OnError(const Common::Error& v) override { cursor_.Error(v); }
  void OnString(const Common::WString& v) override { cursor_.String(v); }
  void OnGuid(const Common::Guid& v) override { cursor_.Guid(v); }
  void OnBlob(const Por::Blob& v) override { cursor_.Blob(v); }
  void OnDouble(double v) override { cursor_.Double(v); }
  void OnSQWord(int64_t v) override { cursor_.SQWord(v); }
  void OnQWord(uint64_t v) override { cursor_.QWord(v); }
  void OnSDWord(int32_t v) override { cursor_.SDWord(v); }
  void OnDWord(uint32_t v) override { cursor_.DWord(v); }
  void OnSWord(int16_t v) override { cursor_.SWord(v); }
  void OnWord(uint16_t v) override { cursor_.Word(v); }
  void OnSByte(int8_t v) override { cursor_.SByte(v); }
  void OnByte(uint8_t v) override { cursor_.Byte(v); }
  void OnBoolean(bool v) override { cursor_.Boolean(v); }
  void OnArray() override { cursor_.Array(); }
  void OnComposite() override { cursor_.Composite(); }

 private:
  BuilderCursor& cursor_;
};

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_BUILDER_CURSOR_H_
