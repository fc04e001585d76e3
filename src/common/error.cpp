#include "common/error.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "common/message_catalogue.h"
#include "common/system_messages.h"

namespace Common {
namespace {

constexpr uint32_t kFileTag = FileTag("common/error.cpp");

const char kModuleField[] = "$module";
const char kModuleOnly[] = "$module";

bool IsModuleField(const char* name) { return std::strcmp(name, kModuleField) == 0; }

// Blocks are allocated as byte arrays and freed as one; 16-byte alignment suits every field.
ErrorRecord* AllocateRecord(size_t size) {
  return static_cast<ErrorRecord*>(::operator new(size, std::align_val_t{16}, std::nothrow));
}

void FreeRecord(ErrorRecord* record) {
  record->~ErrorRecord();
  ::operator delete(static_cast<void*>(record), std::align_val_t{16});
}

void InitHeader(ErrorRecord* r, const ErrorRecordKind* kind, LineTag tag, uint32_t code) {
  new (&r->refs) std::atomic<uint32_t>(0);
  r->code = code;
  r->cause = nullptr;
  r->kind = kind;
  r->tag = tag;
}

// Shared answers.
uint64_t NoNumber(const ErrorRecord*, const char*) { return 0; }
const char* ModuleOnlyAnsi(const ErrorRecord*, const char* name) {
  return IsModuleField(name) ? kModuleBuildTag : nullptr;
}
const WChar* NoWide(const ErrorRecord*, const char*) { return nullptr; }
const char* ModuleOnlyNames(const ErrorRecord*) { return kModuleOnly; }
void DestroySized(ErrorRecord* r) { FreeRecord(r); }

ErrorRecord* CloneSized(const ErrorRecord* r) {
  auto* sized = static_cast<const SizedErrorRecord*>(r);
  ErrorRecord* copy = AllocateRecord(sized->size);
  if (copy == nullptr) return nullptr;
  std::memcpy(static_cast<void*>(copy), static_cast<const void*>(sized), sized->size);
  new (&copy->refs) std::atomic<uint32_t>(1);
  copy->cause = nullptr;
  return copy;
}

void PlainText(const ErrorRecord*, WString& out) { out.clear(); }

void NarrowText(const ErrorRecord* r, WString& out) {
  auto* text = static_cast<const char*>(RecordTextPointer(static_cast<const SizedErrorRecord*>(r)));
  out = text != nullptr ? WidenBytes(text) : WString();
}

void WideText(const ErrorRecord* r, WString& out) {
  auto* text = static_cast<const WChar*>(RecordTextPointer(static_cast<const SizedErrorRecord*>(r)));
  out = text != nullptr ? WString(text) : WString();
}

const ErrorRecordKind kPlainKind = {DestroySized, CloneSized, PlainText, NoNumber,
                                    ModuleOnlyAnsi, NoWide, ModuleOnlyNames};
const ErrorRecordKind kNarrowTextKind = {DestroySized, CloneSized, NarrowText, NoNumber,
                                         ModuleOnlyAnsi, NoWide, ModuleOnlyNames};
const ErrorRecordKind kWideTextKind = {DestroySized, CloneSized, WideText, NoNumber,
                                       ModuleOnlyAnsi, NoWide, ModuleOnlyNames};

// System records: header plus one operating-system value, fixed size.
struct SystemRecord : ErrorRecord {
  uint32_t value;
};

void DestroySystem(ErrorRecord* r) { FreeRecord(r); }
ErrorRecord* CloneSystem(const ErrorRecord* r) {
  ErrorRecord* copy = AllocateRecord(sizeof(SystemRecord));
  if (copy == nullptr) return nullptr;
  std::memcpy(static_cast<void*>(copy), static_cast<const void*>(r), sizeof(SystemRecord));
  new (&copy->refs) std::atomic<uint32_t>(1);
  copy->cause = nullptr;
  return copy;
}
void SystemText(const ErrorRecord* r, WString& out) {
  out = SystemMessageText(static_cast<const SystemRecord*>(r)->value);
}
uint64_t SystemNumber(const ErrorRecord* r, const char* name) {
  return std::strcmp(name, "code") == 0 ? static_cast<const SystemRecord*>(r)->value : 0;
}
const char* SystemNames(const ErrorRecord*) { return "code,$module"; }

const ErrorRecordKind kSystemKind = {DestroySystem, CloneSystem, SystemText, SystemNumber,
                                     ModuleOnlyAnsi, NoWide, SystemNames};

// The out-of-memory record: its count never returns to 0, so it is never destroyed.
void NeverDestroy(ErrorRecord*) {}
ErrorRecord* CloneOutOfMemory(const ErrorRecord*) { return nullptr; }
const ErrorRecordKind kOutOfMemoryKind = {NeverDestroy, CloneOutOfMemory, PlainText, NoNumber,
                                          ModuleOnlyAnsi, NoWide, ModuleOnlyNames};

SizedErrorRecord* g_out_of_memory = [] {
  static SizedErrorRecord record;
  InitHeader(&record, &kOutOfMemoryKind, 0, kErrorOutOfMemory);
  record.refs.store(1);
  record.size = sizeof(SizedErrorRecord);
  record.text = 0;
  return &record;
}();

// Builds a record whose text (narrow or wide) is referenced when it lies in the catalogue, else copied.
ErrorRecord* NewTextRecord(const ErrorRecordKind* kind, LineTag tag, uint32_t code, const void* text,
                           size_t text_bytes) {
  if (code == 0) return nullptr;
  const bool inline_copy = text != nullptr && !MessageCatalogue::InTextBlock(text);
  const size_t size = sizeof(SizedErrorRecord) + (inline_copy ? text_bytes : 0);
  auto* r = static_cast<SizedErrorRecord*>(AllocateRecord(size));
  if (r == nullptr) return ErrorRecord::OutOfMemory();
  InitHeader(r, kind, tag, code);
  r->size = static_cast<uint32_t>(size);
  if (inline_copy) {
    std::memcpy(reinterpret_cast<char*>(r) + sizeof(SizedErrorRecord), text, text_bytes);
    r->text = sizeof(SizedErrorRecord);
  } else {
    r->text = reinterpret_cast<uintptr_t>(text);
  }
  return r;
}

size_t WideLength(const WChar* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Records of an ErrorFieldsKind: header, one u64 per number field, one u32 offset word per text
// field (0 = absent), then the record text (UTF-16) and the field texts.
const ErrorFieldsKind& FieldsKindOf(const ErrorRecord* r) {
  return *reinterpret_cast<const ErrorFieldsKind*>(r->kind);
}

const unsigned char* FieldSlot(const ErrorRecord* r, size_t index) {
  // Every slot is 8 bytes wide for numbers and 4 for text offsets, in field order.
  const ErrorFieldsKind& kind = FieldsKindOf(r);
  size_t offset = sizeof(SizedErrorRecord);
  for (size_t i = 0; i < index; ++i)
    offset += kind.Field(i).type == ErrorFieldType::kNumber ? 8 : 4;
  return reinterpret_cast<const unsigned char*>(r) + offset;
}

const void* FieldText(const ErrorRecord* r, int index) {
  uint32_t offset;
  std::memcpy(&offset, FieldSlot(r, static_cast<size_t>(index)), 4);
  return offset == 0 ? nullptr : reinterpret_cast<const char*>(r) + offset;
}

uint64_t FieldsNumber(const ErrorRecord* r, const char* name) {
  int i = FieldsKindOf(r).Find(name, ErrorFieldType::kNumber);
  if (i < 0) return 0;
  uint64_t v;
  std::memcpy(&v, FieldSlot(r, static_cast<size_t>(i)), 8);
  return v;
}

const char* FieldsAnsi(const ErrorRecord* r, const char* name) {
  int i = FieldsKindOf(r).Find(name, ErrorFieldType::kAnsi);
  if (i < 0) return ModuleOnlyAnsi(r, name);
  return static_cast<const char*>(FieldText(r, i));
}

const WChar* FieldsWide(const ErrorRecord* r, const char* name) {
  int i = FieldsKindOf(r).Find(name, ErrorFieldType::kWide);
  if (i < 0) return nullptr;
  return static_cast<const WChar*>(FieldText(r, i));
}

const char* FieldsNames(const ErrorRecord* r) { return FieldsKindOf(r).Names(); }

}  // namespace

const char kModuleBuildTag[] = "pybind_velrun3_bundle_vs_60249";

// ---- ErrorFieldsKind ----

ErrorFieldsKind::ErrorFieldsKind(std::initializer_list<ErrorFieldSpec> fields)
    : kind_{DestroySized, CloneSized, WideText, FieldsNumber, FieldsAnsi, FieldsWide, FieldsNames},
      fields_{},
      count_(0),
      names_{} {
  static_assert(std::is_standard_layout_v<ErrorFieldsKind>, "a record's kind pointer leads back here");
  std::string names;
  for (const ErrorFieldSpec& f : fields) {
    if (count_ == kMaxFields) break;
    fields_[count_++] = f;
    names += f.name;
    names += ',';
  }
  names += kModuleField;
  std::strncpy(names_, names.c_str(), sizeof(names_) - 1);
}

int ErrorFieldsKind::Find(const char* name, ErrorFieldType type) const {
  for (size_t i = 0; i < count_; ++i)
    if (fields_[i].type == type && std::strcmp(fields_[i].name, name) == 0) return static_cast<int>(i);
  return -1;
}

// ---- record constructors ----

ErrorRecord* ErrorRecord::NewPlain(LineTag tag, uint32_t code) {
  return NewTextRecord(&kPlainKind, tag, code, nullptr, 0);
}

ErrorRecord* ErrorRecord::NewAnsiText(LineTag tag, uint32_t code, const char* text) {
  return NewTextRecord(&kNarrowTextKind, tag, code, text, text ? std::strlen(text) + 1 : 0);
}

ErrorRecord* ErrorRecord::NewWideText(LineTag tag, uint32_t code, const WChar* text) {
  return NewTextRecord(&kWideTextKind, tag, code, text, text ? 2 * (WideLength(text) + 1) : 0);
}

ErrorRecord* ErrorRecord::NewSystem(LineTag tag, uint32_t value) {
  auto* r = static_cast<SystemRecord*>(AllocateRecord(sizeof(SystemRecord)));
  if (r == nullptr) return OutOfMemory();
  InitHeader(r, &kSystemKind, tag, kErrorSystem);
  r->value = value;
  return r;
}

ErrorRecord* ErrorRecord::OutOfMemory() { return g_out_of_memory; }

// ---- Error ----

Error::Error(const Error& other) noexcept : record_(other.record_) {
  if (record_ != nullptr) record_->refs.fetch_add(1, std::memory_order_relaxed);
}

Error& Error::operator=(const Error& other) noexcept {
  ErrorRecord* incoming = other.record_;
  if (incoming != nullptr) incoming->refs.fetch_add(1, std::memory_order_relaxed);
  ErrorRecord* old = record_;
  record_ = incoming;
  ReleaseChain(old);
  return *this;
}

Error& Error::operator=(Error&& other) noexcept {
  if (this != &other) {
    ErrorRecord* old = record_;
    record_ = other.record_;
    other.record_ = nullptr;
    ReleaseChain(old);
  }
  return *this;
}

void Error::ReleaseChain(ErrorRecord* record) {
  while (record != nullptr) {
    if (record->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    ErrorRecord* cause = record->cause;
    record->kind->Destroy(record);
    record = cause;
  }
}

Error Error::FromRecord(ErrorRecord* record) {
  if (record != nullptr) record->refs.fetch_add(1, std::memory_order_relaxed);
  return Error(record);
}

Error Error::Create(LineTag tag, uint32_t code) { return FromRecord(ErrorRecord::NewPlain(tag, code)); }

Error Error::CreateWithAnsiText(LineTag tag, uint32_t code, const char* text) {
  return FromRecord(ErrorRecord::NewAnsiText(tag, code, text));
}

Error Error::CreateWithText(LineTag tag, uint32_t code, const WChar* text) {
  return FromRecord(ErrorRecord::NewWideText(tag, code, text));
}

Error Error::CreateWithText(LineTag tag, uint32_t code, const WString& text) {
  return FromRecord(ErrorRecord::NewWideText(tag, code, text.c_str()));
}

Error Error::CreateWithFields(LineTag tag, uint32_t code, const WChar* text, const ErrorFieldsKind& kind,
                              std::initializer_list<ErrorFieldValue> values) {
  if (code == 0) return EmptyError();
  size_t fixed = sizeof(SizedErrorRecord);
  for (size_t i = 0; i < kind.Count(); ++i)
    fixed += kind.Field(i).type == ErrorFieldType::kNumber ? 8 : 4;
  // Wide texts go first so they stay 2-byte aligned.
  const size_t text_bytes = text != nullptr ? 2 * (WideLength(text) + 1) : 0;
  size_t size = fixed + text_bytes;
  const ErrorFieldValue* v = values.begin();
  const size_t given = values.size();
  for (size_t i = 0; i < kind.Count() && i < given; ++i) {
    if (kind.Field(i).type == ErrorFieldType::kWide && v[i].wide != nullptr)
      size += 2 * (WideLength(v[i].wide) + 1);
  }
  for (size_t i = 0; i < kind.Count() && i < given; ++i) {
    if (kind.Field(i).type == ErrorFieldType::kAnsi && v[i].ansi != nullptr) size += std::strlen(v[i].ansi) + 1;
  }
  auto* r = static_cast<SizedErrorRecord*>(AllocateRecord(size));
  if (r == nullptr) return FromRecord(ErrorRecord::OutOfMemory());
  InitHeader(r, &kind.Kind(), tag, code);
  r->size = static_cast<uint32_t>(size);
  auto* base = reinterpret_cast<unsigned char*>(r);
  size_t at = fixed;
  r->text = 0;
  if (text != nullptr) {
    std::memcpy(base + at, text, text_bytes);
    r->text = at;
    at += text_bytes;
  }
  auto put_text = [&](size_t i, const void* src, size_t bytes) {
    uint32_t offset = static_cast<uint32_t>(at);
    std::memcpy(const_cast<unsigned char*>(FieldSlot(r, i)), &offset, 4);
    std::memcpy(base + at, src, bytes);
    at += bytes;
  };
  for (size_t i = 0; i < kind.Count(); ++i) {
    unsigned char* slot = const_cast<unsigned char*>(FieldSlot(r, i));
    if (kind.Field(i).type == ErrorFieldType::kNumber) {
      uint64_t n = i < given ? v[i].number : 0;
      std::memcpy(slot, &n, 8);
    } else {
      std::memset(slot, 0, 4);
    }
  }
  for (size_t i = 0; i < kind.Count() && i < given; ++i)
    if (kind.Field(i).type == ErrorFieldType::kWide && v[i].wide != nullptr)
      put_text(i, v[i].wide, 2 * (WideLength(v[i].wide) + 1));
  for (size_t i = 0; i < kind.Count() && i < given; ++i)
    if (kind.Field(i).type == ErrorFieldType::kAnsi && v[i].ansi != nullptr)
      put_text(i, v[i].ansi, std::strlen(v[i].ansi) + 1);
  return FromRecord(r);
}

uint32_t Error::GetCode() const { return record_ != nullptr ? record_->code : 0; }

LineTag Error::GetLineTag() const { return record_ != nullptr ? record_->tag : 0; }

Error Error::GetCause() const {
  if (record_ == nullptr) return Error();
  return FromRecord(record_->cause);
}

Error Error::FindByCode(uint32_t code) const {
  for (ErrorRecord* r = record_; r != nullptr; r = r->cause)
    if (r->code == code) return FromRecord(r);
  return Error();
}

Error& Error::SetCause(const Error& cause) {
  ErrorRecord* incoming = cause.record_;
  if (incoming != nullptr) incoming->refs.fetch_add(1, std::memory_order_relaxed);
  if (record_ == nullptr) {
    record_ = incoming;
    return *this;
  }
  if (record_->refs.load(std::memory_order_acquire) == 1) {
    ErrorRecord* old_cause = record_->cause;
    record_->cause = incoming;
    ReleaseChain(old_cause);
    return *this;
  }
  ErrorRecord* clone = record_->kind->Clone(record_);
  if (clone == nullptr) {
    ReleaseChain(incoming);
    return *this;
  }
  clone->cause = incoming;
  ErrorRecord* old = record_;
  record_ = clone;
  ReleaseChain(old);
  return *this;
}

Error& Error::AddWin32CauseAt(LineTag tag, uint32_t code) {
  return SetCause(FromRecord(ErrorRecord::NewSystem(tag, HResultFromWin32(code))));
}

Error& Error::AddHResultCauseAt(LineTag tag, uint32_t hresult) {
  return SetCause(FromRecord(ErrorRecord::NewSystem(tag, hresult)));
}

Error& Error::AddNtStatusCauseAt(LineTag tag, uint32_t status) {
  return SetCause(FromRecord(ErrorRecord::NewSystem(tag, status | kNtStatusFlag)));
}

Error& Error::AddWin32Cause(uint32_t code) { return AddWin32CauseAt(VELRUN_TAG(1), code); }
Error& Error::AddHResultCause(uint32_t hresult) { return AddHResultCauseAt(VELRUN_TAG(2), hresult); }
Error& Error::AddNtStatusCause(uint32_t status) { return AddNtStatusCauseAt(VELRUN_TAG(3), status); }

WString Error::GetText() const {
  WString out;
  if (record_ != nullptr) record_->kind->GetText(record_, out);
  return out;
}

uint64_t Error::GetNumberField(const char* name) const {
  return record_ != nullptr ? record_->kind->GetNumberField(record_, name) : 0;
}

const char* Error::GetAnsiField(const char* name) const {
  return record_ != nullptr ? record_->kind->GetAnsiField(record_, name) : nullptr;
}

const WChar* Error::GetWideField(const char* name) const {
  return record_ != nullptr ? record_->kind->GetWideField(record_, name) : nullptr;
}

std::string Error::GetFieldNames() const {
  return record_ != nullptr ? std::string(record_->kind->GetFieldNames(record_)) : std::string();
}

const Error& EmptyError() {
  static const Error empty;
  return empty;
}

Error ErrorHolder::TakeError() {
  Error taken = std::move(error_);
  error_ = EmptyError();
  return taken;
}

}  // namespace Common
