// The record layout behind Common::Error, and the kinds that answer a record's text and fields.
//
// A record is one heap block: the header, the kind's own fields, then inline texts. A kind is a
// plain table of seven operations shared by all records of that kind.
#ifndef VELRUN_COMMON_ERROR_RECORD_H_
#define VELRUN_COMMON_ERROR_RECORD_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/line_tag.h"
#include "common/types.h"

namespace Common {

struct ErrorRecord;

struct ErrorRecordKind {
  void (*Destroy)(ErrorRecord* record);
  // A copy with reference count 1 and no cause; null when memory runs out.
  ErrorRecord* (*Clone)(const ErrorRecord* record);
  void (*GetText)(const ErrorRecord* record, WString& out);
  uint64_t (*GetNumberField)(const ErrorRecord* record, const char* name);
  const char* (*GetAnsiField)(const ErrorRecord* record, const char* name);
  const WChar* (*GetWideField)(const ErrorRecord* record, const char* name);
  // Comma-separated, always ending with "$module".
  const char* (*GetFieldNames)(const ErrorRecord* record);
};

// Common header. System records end after the header with one 32-bit value; every other kind
// continues with a SizedErrorRecord.
struct ErrorRecord {
  std::atomic<uint32_t> refs;
  uint32_t code;
  ErrorRecord* cause;  // owns one reference
  const ErrorRecordKind* kind;
  LineTag tag;

  // Constructors: each returns a record with reference count 0; null for code 0. When memory runs
  // out they return the out-of-memory record.
  static ErrorRecord* NewPlain(LineTag tag, uint32_t code);
  static ErrorRecord* NewAnsiText(LineTag tag, uint32_t code, const char* text);
  static ErrorRecord* NewWideText(LineTag tag, uint32_t code, const WChar* text);
  static ErrorRecord* NewSystem(LineTag tag, uint32_t value);
  static ErrorRecord* OutOfMemory();
};

struct SizedErrorRecord : ErrorRecord {
  uint32_t size;      // bytes of the whole block
  uintptr_t text;     // 0: none; below size: offset of an inline text; else a pointer
  // kind fields and inline texts follow
};

// Reads a text word: null, the inline text, or the referenced text.
inline const void* RecordTextPointer(const SizedErrorRecord* r) {
  if (r->text == 0) return nullptr;
  if (r->text < r->size) return reinterpret_cast<const char*>(r) + r->text;
  return reinterpret_cast<const void*>(r->text);
}

// Kinds with named fields, one per source file that raises such errors:
//
//   const Common::ErrorFieldsKind kPathErrors{{{"function", Common::ErrorFieldType::kAnsi},
//                                              {"path", Common::ErrorFieldType::kWide}}};
//   Error::CreateWithFields(tag, code, text, kPathErrors, {"CreateFileW", path});
enum class ErrorFieldType : uint8_t { kNumber, kAnsi, kWide };

struct ErrorFieldSpec {
  const char* name;
  ErrorFieldType type;
};

class ErrorFieldsKind {
 public:
  static constexpr size_t kMaxFields = 8;
  ErrorFieldsKind(std::initializer_list<ErrorFieldSpec> fields);
  ErrorFieldsKind(const ErrorFieldsKind&) = delete;
  ErrorFieldsKind& operator=(const ErrorFieldsKind&) = delete;

  const ErrorRecordKind& Kind() const { return kind_; }
  size_t Count() const { return count_; }
  const ErrorFieldSpec& Field(size_t i) const { return fields_[i]; }
  const char* Names() const { return names_; }
  // Index of the first field called `name` with type `type`, or -1.
  int Find(const char* name, ErrorFieldType type) const;

 private:
  ErrorRecordKind kind_;  // first member: a record's kind pointer leads back here
  ErrorFieldSpec fields_[kMaxFields];
  size_t count_;
  char names_[256];
};

// One value for a field of an ErrorFieldsKind; a null text means the field is absent.
struct ErrorFieldValue {
  ErrorFieldValue(uint64_t n) : number(n) {}
  ErrorFieldValue(uint32_t n) : number(n) {}
  ErrorFieldValue(int64_t n) : number(static_cast<uint64_t>(n)) {}
  ErrorFieldValue(int n) : number(static_cast<uint64_t>(static_cast<int64_t>(n))) {}
  ErrorFieldValue(const char* s) : ansi(s) {}
  ErrorFieldValue(const std::string& s) : ansi(s.c_str()) {}
  ErrorFieldValue(const WChar* s) : wide(s) {}
  ErrorFieldValue(const WString& s) : wide(s.c_str()) {}

  uint64_t number = 0;
  const char* ansi = nullptr;
  const WChar* wide = nullptr;
};

// One field of a record as the field walk hands it out: its name and what the record answers for
// it. A kind may answer a name both as narrow and as wide text: the text form shows the wide one,
// the binary form writes the narrow one (`type`).
struct ErrorFieldView {
  const char* name;
  size_t name_length;
  ErrorFieldType type;  // kAnsi when `ansi` is set, else kWide when `wide` is, else kNumber
  const char* ansi;
  const WChar* wide;
  uint64_t number;
};

// Calls `visit` for every field of `record` in the order of its name list, each name looked up
// once (a record read from the binary form is walked by index, whatever its number of fields).
template <typename Visit>
void ForEachErrorField(const ErrorRecord* record, Visit visit);

namespace Detail {
using ErrorFieldVisitor = void (*)(void* context, const ErrorFieldView& field);
void ForEachErrorField(const ErrorRecord* record, ErrorFieldVisitor visitor, void* context);
}  // namespace Detail

template <typename Visit>
void ForEachErrorField(const ErrorRecord* record, Visit visit) {
  Detail::ForEachErrorField(
      record, [](void* context, const ErrorFieldView& field) { (*static_cast<Visit*>(context))(field); }, &visit);
}

}  // namespace Common

#endif  // VELRUN_COMMON_ERROR_RECORD_H_
