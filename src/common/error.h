// Common::Error: the one error value of the whole system.
//
// An empty error means success. A non-empty error is a handle to an immutable chain of
// reference-counted records: the top record says what failed at this level, each record may point
// to its cause. Copying adds a reference; the same type is returned and thrown (by value, caught by
// reference). Each record has a 32-bit code (module << 16 | number), a LineTag naming its site,
// an optional text and the named fields of its kind.
#ifndef VELRUN_COMMON_ERROR_H_
#define VELRUN_COMMON_ERROR_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/error_record.h"
#include "common/line_tag.h"
#include "common/types.h"

namespace Common {

constexpr uint32_t ErrorCodeModule(uint32_t code) { return code >> 16; }
constexpr uint32_t ErrorCodeNumber(uint32_t code) { return code & 0xFFFF; }

// Reserved codes.
constexpr uint32_t kErrorSystem = 0xFFF0;       // wrapped operating-system error, field "code"
constexpr uint32_t kErrorOutOfMemory = 0xFFF2;  // "Not enough memory."

// Flag that marks an NTSTATUS value inside a system record's "code".
constexpr uint32_t kNtStatusFlag = 0x10000000;

// The build tag every record answers for its "$module" field.
extern const char kModuleBuildTag[];

class Error {
 public:
  Error() noexcept : record_(nullptr) {}
  Error(const Error& other) noexcept;
  Error(Error&& other) noexcept : record_(other.record_) { other.record_ = nullptr; }
  Error& operator=(const Error& other) noexcept;
  Error& operator=(Error&& other) noexcept;
  ~Error() { ReleaseChain(record_); }

  // Code 0 gives the empty error, whatever else is given.
  static Error Create(LineTag tag, uint32_t code);
  static Error CreateWithAnsiText(LineTag tag, uint32_t code, const char* text);
  // A text that lies in the loaded message catalogue is referenced, any other is copied.
  static Error CreateWithText(LineTag tag, uint32_t code, const WChar* text);
  static Error CreateWithText(LineTag tag, uint32_t code, const WString& text);
  // A record of a kind with named fields (see ErrorFieldsKind); `values` in the kind's field order.
  static Error CreateWithFields(LineTag tag, uint32_t code, const WChar* text,
                                const ErrorFieldsKind& kind, std::initializer_list<ErrorFieldValue> values);
  static Error CreateWithFields(LineTag tag, uint32_t code, const WString& text,
                                const ErrorFieldsKind& kind, std::initializer_list<ErrorFieldValue> values) {
    return CreateWithFields(tag, code, text.c_str(), kind, values);
  }
  // Takes over a record built by one of the ErrorRecord constructors (reference count 0).
  static Error FromRecord(ErrorRecord* record);

  bool IsEmpty() const { return record_ == nullptr; }
  // True when this holds an error: `if (Error e = Step()) return e;`
  explicit operator bool() const { return record_ != nullptr; }

  uint32_t GetCode() const;
  LineTag GetLineTag() const;
  Error GetCause() const;
  // The first record from the top whose code is `code`, with its causes; empty when none.
  Error FindByCode(uint32_t code) const;
  bool HasCode(uint32_t code) const { return !FindByCode(code).IsEmpty(); }

  // Makes `cause` the cause of this error, replacing any earlier cause. A record seen by others is
  // never changed: a shared top record is cloned first.
  Error& SetCause(const Error& cause);

  Error& AddWin32CauseAt(LineTag tag, uint32_t code);
  Error& AddHResultCauseAt(LineTag tag, uint32_t hresult);
  Error& AddNtStatusCauseAt(LineTag tag, uint32_t status);
  Error& AddWin32Cause(uint32_t code);
  Error& AddHResultCause(uint32_t hresult);
  Error& AddNtStatusCause(uint32_t status);

  // Accessors of the top record; neutral answers for the empty error.
  WString GetText() const;
  uint64_t GetNumberField(const char* name) const;
  const char* GetAnsiField(const char* name) const;
  const WChar* GetWideField(const char* name) const;
  std::string GetFieldNames() const;

  const ErrorRecord* Record() const { return record_; }

  // Text form: "Error 0x...: text", bar lines, causes. "Success" when empty.
  static WString ToText(const Error& error);
  static WString ToTextWithLevel(uint32_t level, const Error& error);
  static WString RecordToText(const Error& error, bool is_top, uint32_t level = kNoLevel);
  static constexpr uint32_t kNoLevel = 0xFF;

  // Binary form. Serialize gives an empty vector only when memory runs out; Deserialize never
  // fails: a damaged form yields the records before the damage.
  static std::vector<uint8_t> Serialize(const Error& error);
  static Error Deserialize(const uint8_t* data, size_t size);

  // Releases a chain from the top, iteratively.
  static void ReleaseChain(ErrorRecord* record);

 private:
  explicit Error(ErrorRecord* record) : record_(record) {}

  ErrorRecord* record_;
};

// The shared empty error.
const Error& EmptyError();

// For objects that keep a sticky error next to other state.
class ErrorHolder {
 public:
  // Returns the held error and leaves the holder empty.
  Error TakeError();
  const Error& PeekError() const { return error_; }
  void SetError(const Error& error) { error_ = error; }
  bool HasError() const { return !error_.IsEmpty(); }

 protected:
  Error error_;
};

inline WString ErrorToWText(const Error& error) { return Error::ToText(error); }

// Win32 code as stored in a system record: c when c <= 0 as a signed number, else
// (c & 0xFFFF) | 0x80070000.
constexpr uint32_t HResultFromWin32(uint32_t code) {
  return static_cast<int32_t>(code) <= 0 ? code : ((code & 0xFFFF) | 0x80070000u);
}

}  // namespace Common

#endif  // VELRUN_COMMON_ERROR_H_
