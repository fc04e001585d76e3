// A serializer that writes nothing and records every call as a line of text:
//   "begin Root v2 {Is:StringValue:Core::User}", "WString Name = ", "end", "version 0"...
#ifndef VELRUN_TESTS_TOL_RECORDING_SERIALIZER_H_
#define VELRUN_TESTS_TOL_RECORDING_SERIALIZER_H_

#include <string>
#include <vector>

#include "common/guid.h"
#include "common/text.h"
#include "serialization/serializer.h"

namespace TolTest {

class RecordingSerializer final : public Serialization::Serializer {
 public:
  using EntryInfo = Serialization::EntryInfo;

  void* Find(const char*) const override { return nullptr; }

  Serializer& WriteBlob(const EntryInfo& e, const std::vector<uint8_t>& v) override {
    return Value("Blob", e, std::to_string(v.size()) + " bytes");
  }
  Serializer& WriteUInt16(const EntryInfo& e, uint16_t v) override { return Value("UInt16", e, std::to_string(v)); }
  Serializer& WriteInt16(const EntryInfo& e, int16_t v) override { return Value("Int16", e, std::to_string(v)); }
  Serializer& WriteString(const EntryInfo& e, const std::string& v) override { return Value("String", e, v); }
  Serializer& WriteInt64(const EntryInfo& e, int64_t v) override { return Value("Int64", e, std::to_string(v)); }
  Serializer& WriteInt32(const EntryInfo& e, int32_t v) override { return Value("Int32", e, std::to_string(v)); }
  Serializer& WriteUInt64(const EntryInfo& e, uint64_t v) override { return Value("UInt64", e, std::to_string(v)); }
  Serializer& WriteDouble(const EntryInfo& e, double v) override { return Value("Double", e, std::to_string(v)); }
  Serializer& WriteUInt32(const EntryInfo& e, uint32_t v) override { return Value("UInt32", e, std::to_string(v)); }
  Serializer& WriteWString(const EntryInfo& e, const Common::WString& v) override {
    return Value("WString", e, Common::ToUtf8(v));
  }
  Serializer& WriteError(const EntryInfo& e, const Common::Error& v) override {
    return Value("Error", e, std::to_string(v.GetCode()));
  }
  Serializer& WriteGuid(const EntryInfo& e, const Common::Guid& v) override {
    return Value("Guid", e, Common::Guid::ToString(v));
  }
  Serializer& WriteByte(const EntryInfo& e, uint8_t v) override { return Value("Byte", e, std::to_string(v)); }
  Serializer& WriteBool(const EntryInfo& e, bool v) override { return Value("Bool", e, v ? "true" : "false"); }
  void Finish(std::vector<uint8_t>& out) override { out.clear(); }
  void GetCurrentEntry(EntryInfo& out) const override { out = EntryInfo(); }
  void BeginEntry(const EntryInfo& e) override { calls.push_back("begin " + Describe(e)); }
  void EndEntry(const EntryInfo&) override { calls.push_back("end"); }
  void SetVersion(uint64_t version) override {
    if (version != version_) calls.push_back("version " + std::to_string(version));
    version_ = version;
  }
  uint64_t GetVersion() const override { return version_; }

  std::vector<std::string> calls;

 private:
  static std::string Traits(const Serialization::TraitList& traits) {
    std::string text;
    if (traits == nullptr) return text;
    for (const Serialization::MetaInfoTrait& t : *traits) {
      text += " {" + t.name + ":" + t.type + ":" + Common::ToUtf8(t.value) + "}";
    }
    return text;
  }
  static std::string Describe(const EntryInfo& e) {
    std::string text = e.name;
    if (e.version != 0) text += " v" + std::to_string(e.version);
    return text + Traits(e.traits_one) + (e.traits_two != nullptr ? " /" + Traits(e.traits_two) : "");
  }
  Serializer& Value(const char* kind, const EntryInfo& e, const std::string& value) {
    calls.push_back(std::string(kind) + " " + Describe(e) + " = " + value);
    return *this;
  }

  uint64_t version_ = 0;
};

}  // namespace TolTest

#endif  // VELRUN_TESTS_TOL_RECORDING_SERIALIZER_H_
