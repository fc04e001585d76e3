// Typed entry writers and readers: the interfaces through which data is written into packets and
// read back, the entry descriptor and the scopes that open and close entries.
//
// A serializer receives named entries with typed values and nests entries in entries; a
// deserializer walks the same structure back. Both answer DynamicCaster queries. Failures are
// raised as Common::Error.
#ifndef VELRUN_SERIALIZATION_SERIALIZER_H_
#define VELRUN_SERIALIZATION_SERIALIZER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/dynamic_caster.h"
#include "common/error.h"
#include "common/guid.h"
#include "common/types.h"

namespace Serialization {

// Codes of the serializer module (0x9C).
constexpr uint32_t kErrorMetaInfoInconsistent = 0x9C0002;
constexpr uint32_t kErrorNoMetaInfo = 0x9C0003;
constexpr uint32_t kErrorNoData = 0x9C0004;

struct MetaInfoTrait {
  std::string name;
  std::string type;
  Common::WString value;
};

using TraitList = std::shared_ptr<std::vector<MetaInfoTrait>>;
// The meta traits of a record's fields, by field name.
using TraitMap = std::map<std::string, TraitList>;

// Describes one entry; copied by value.
struct EntryInfo {
  EntryInfo() = default;
  explicit EntryInfo(std::string entry_name, uint64_t entry_version = 0)
      : name(std::move(entry_name)), version(entry_version) {}

  std::string name;  // empty: Begin and End do nothing
  uint64_t version = 0;  // 0: none
  TraitList traits_one;
  TraitList traits_two;
  uint8_t strict = 0;  // a reader takes only the next element in order
  uint32_t category = 0;  // 0: any
  uint64_t category_version = 0;  // written instead of the version when the writer filters by category

  bool has_traits() const { return traits_one != nullptr || traits_two != nullptr; }
};

class Serializer : public Common::DynamicCaster {
 public:
  virtual Serializer& WriteBlob(const EntryInfo& entry, const std::vector<uint8_t>& value) = 0;
  virtual Serializer& WriteUInt16(const EntryInfo& entry, uint16_t value) = 0;
  virtual Serializer& WriteInt16(const EntryInfo& entry, int16_t value) = 0;
  virtual Serializer& WriteString(const EntryInfo& entry, const std::string& value) = 0;
  virtual Serializer& WriteInt64(const EntryInfo& entry, int64_t value) = 0;
  virtual Serializer& WriteInt32(const EntryInfo& entry, int32_t value) = 0;
  virtual Serializer& WriteUInt64(const EntryInfo& entry, uint64_t value) = 0;
  virtual Serializer& WriteDouble(const EntryInfo& entry, double value) = 0;
  virtual Serializer& WriteUInt32(const EntryInfo& entry, uint32_t value) = 0;
  virtual Serializer& WriteWString(const EntryInfo& entry, const Common::WString& value) = 0;
  virtual Serializer& WriteError(const EntryInfo& entry, const Common::Error& value) = 0;
  virtual Serializer& WriteGuid(const EntryInfo& entry, const Common::Guid& value) = 0;
  virtual Serializer& WriteByte(const EntryInfo& entry, uint8_t value) = 0;
  virtual Serializer& WriteBool(const EntryInfo& entry, bool value) = 0;
  // Closes the packet and moves it into `out` (replacing its content).
  virtual void Finish(std::vector<uint8_t>& out) = 0;
  // The innermost open entry (name only), or an entry with an empty name.
  virtual void GetCurrentEntry(EntryInfo& out) const = 0;
  virtual void BeginEntry(const EntryInfo& entry) = 0;
  virtual void EndEntry(const EntryInfo& entry) = 0;
  virtual void SetVersion(uint64_t version) = 0;
  virtual uint64_t GetVersion() const = 0;
};

class Deserializer : public Common::DynamicCaster {
 public:
  virtual void ReadBlob(const EntryInfo& entry, std::vector<uint8_t>& out) = 0;
  virtual uint16_t ReadUInt16(const EntryInfo& entry) = 0;
  virtual int16_t ReadInt16(const EntryInfo& entry) = 0;
  virtual void ReadString(const EntryInfo& entry, std::string& out) = 0;
  virtual int64_t ReadInt64(const EntryInfo& entry) = 0;
  virtual int32_t ReadInt32(const EntryInfo& entry) = 0;
  virtual uint64_t ReadUInt64(const EntryInfo& entry) = 0;
  virtual double ReadDouble(const EntryInfo& entry) = 0;
  virtual uint32_t ReadUInt32(const EntryInfo& entry) = 0;
  virtual void ReadWString(const EntryInfo& entry, Common::WString& out) = 0;
  virtual Common::Error ReadError(const EntryInfo& entry) = 0;
  virtual Common::Guid ReadGuid(const EntryInfo& entry) = 0;
  virtual uint8_t ReadByte(const EntryInfo& entry) = 0;
  virtual bool ReadBool(const EntryInfo& entry) = 0;
  // An entry named after the next unread child, or with an empty name.
  virtual void PeekNextEntry(EntryInfo& out) = 0;
  virtual void BeginEntry(const EntryInfo& entry) = 0;
  virtual void EndEntry(const EntryInfo& entry) = 0;
  virtual uint64_t GetVersion() const = 0;
};

// Opens an entry for its lifetime. An error of the closing EndEntry is traced and dropped.
class SerializerScope {
 public:
  SerializerScope(Serializer& serializer, const EntryInfo& entry);
  ~SerializerScope();
  SerializerScope(const SerializerScope&) = delete;
  SerializerScope& operator=(const SerializerScope&) = delete;
  // The entry stays open.
  void Cancel() { active_ = false; }

 private:
  Serializer& serializer_;
  EntryInfo entry_;
  bool active_ = true;
};

class DeserializerElementScope {
 public:
  DeserializerElementScope(Deserializer& deserializer, const EntryInfo& entry);
  ~DeserializerElementScope();
  DeserializerElementScope(const DeserializerElementScope&) = delete;
  DeserializerElementScope& operator=(const DeserializerElementScope&) = delete;
  void Cancel() { active_ = false; }

 private:
  Deserializer& deserializer_;
  EntryInfo entry_;
  bool active_ = true;
};

// Sets a version (when not 0 and different) for its lifetime.
class VersionScope {
 public:
  VersionScope(Serializer& serializer, uint64_t version);
  ~VersionScope();
  VersionScope(const VersionScope&) = delete;
  VersionScope& operator=(const VersionScope&) = delete;

 private:
  Serializer& serializer_;
  uint64_t saved_;
};

}  // namespace Serialization

#endif  // VELRUN_SERIALIZATION_SERIALIZER_H_
