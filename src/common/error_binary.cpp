// The binary form of an error chain, and the record kind that reads fields back from it.
//
// Form: 0x01, then per record from the top down: u32 code, u64 LineTag, UTF-8 text + NUL, fields
// (name NUL, then 'A' narrow text NUL | 'W' UTF-8 text NUL | 'N' u64), and an empty name.
#include <cstring>
#include <new>
#include <string>

#include "common/dynamic_buffer.h"
#include "common/error.h"
#include "common/text.h"

namespace Common {
namespace {

constexpr uint8_t kVersion = 1;

// A deserialized record: the sized header, the offset of the name list, one offset per field
// (pointing at its type byte), then the UTF-16 text, the name list, and the typed values.
struct DeserializedRecord : SizedErrorRecord {
  uint32_t names;
  // uint32_t field offsets follow
};

const char* Base(const ErrorRecord* r) { return reinterpret_cast<const char*>(r); }

const char* NameList(const ErrorRecord* r) {
  return Base(r) + static_cast<const DeserializedRecord*>(r)->names;
}

size_t FieldCount(const ErrorRecord* r) {
  return (static_cast<const SizedErrorRecord*>(r)->text - sizeof(DeserializedRecord)) / 4;
}

// The type byte of field `index`.
const char* FieldAt(const ErrorRecord* r, size_t index) {
  uint32_t offset;
  std::memcpy(&offset, Base(r) + sizeof(DeserializedRecord) + 4 * index, 4);
  return Base(r) + offset;
}

// The type byte of field `name`, or null. The reader refuses names holding commas, so the list
// splits into exactly one piece per stored offset.
const char* FindField(const ErrorRecord* r, const char* name) {
  const size_t length = std::strlen(name);
  const size_t count = FieldCount(r);
  const char* p = NameList(r);
  for (size_t index = 0; index < count; ++index) {
    const char* comma = std::strchr(p, ',');
    const size_t piece = comma != nullptr ? static_cast<size_t>(comma - p) : std::strlen(p);
    if (piece == length && std::memcmp(p, name, length) == 0) return FieldAt(r, index);
    if (comma == nullptr) return nullptr;
    p = comma + 1;
  }
  return nullptr;
}

void Destroy(ErrorRecord* r) {
  r->~ErrorRecord();
  std::free(r);
}

ErrorRecord* Clone(const ErrorRecord* r) {
  auto* sized = static_cast<const SizedErrorRecord*>(r);
  auto* copy = static_cast<ErrorRecord*>(std::malloc(sized->size));
  if (copy == nullptr) return nullptr;
  std::memcpy(static_cast<void*>(copy), static_cast<const void*>(sized), sized->size);
  new (&copy->refs) std::atomic<uint32_t>(1);
  copy->cause = nullptr;
  return copy;
}

void GetText(const ErrorRecord* r, WString& out) {
  out = reinterpret_cast<const WChar*>(Base(r) + static_cast<const SizedErrorRecord*>(r)->text);
}

uint64_t GetNumber(const ErrorRecord* r, const char* name) {
  const char* field = FindField(r, name);
  if (field == nullptr || *field != 'N') return 0;
  uint64_t v;
  std::memcpy(&v, field + 1, 8);
  return v;
}

const char* GetAnsi(const ErrorRecord* r, const char* name) {
  const char* field = FindField(r, name);
  return field != nullptr && *field == 'A' ? field + 1 : nullptr;
}

const WChar* GetWide(const ErrorRecord* r, const char* name) {
  const char* field = FindField(r, name);
  return field != nullptr && *field == 'W' ? reinterpret_cast<const WChar*>(field + 1) : nullptr;
}

const char* GetNames(const ErrorRecord* r) { return NameList(r); }

const ErrorRecordKind kDeserializedKind = {Destroy, Clone, GetText, GetNumber, GetAnsi, GetWide, GetNames};

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
uint64_t GetU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

bool AppendRecord(DynamicBuffer& out, const ErrorRecord* r) {
  uint8_t head[12];
  PutU32(head, r->code);
  PutU64(head + 4, r->tag);
  if (!out.Append(head, sizeof(head))) return false;
  WString text;
  r->kind->GetText(r, text);
  const std::string utf8 = ToUtf8(text);
  if (!out.Append(utf8.c_str(), utf8.size() + 1)) return false;
  bool ok = true;
  ForEachErrorField(r, [&](const ErrorFieldView& field) {
    if (!ok || field.name_length == 0) return;
    ok = out.Append(field.name, field.name_length) && out.Append("", 1);
    if (!ok) return;
    if (field.type == ErrorFieldType::kAnsi) {
      ok = out.Append("A", 1) && out.Append(field.ansi, std::strlen(field.ansi) + 1);
    } else if (field.type == ErrorFieldType::kWide) {
      const std::string value = ToUtf8(field.wide);
      ok = out.Append("W", 1) && out.Append(value.c_str(), value.size() + 1);
    } else {
      uint8_t number[9] = {'N'};
      PutU64(number + 1, field.number);
      ok = out.Append(number, sizeof(number));
    }
  });
  if (!ok) return false;
  return out.Append("", 1);
}

struct ParsedField {
  const char* name;
  size_t name_length;
  char type;
  const uint8_t* value;
  size_t value_length;  // without the NUL for texts
};

// Builds one deserialized record from a checked record of the form; null when memory runs out or
// a wide value does not decode.
ErrorRecord* BuildRecord(uint32_t code, LineTag tag, const WString& text, const ParsedField* fields,
                         size_t count, uint32_t refs) {
  DynamicBuffer b;
  const size_t header = sizeof(DeserializedRecord) + 4 * count;
  if (!b.Append(nullptr, header)) return nullptr;
  const size_t text_offset = header;
  if (!b.Append(text.c_str(), 2 * (text.size() + 1))) return nullptr;
  const size_t names_offset = b.Length();
  for (size_t i = 0; i < count; ++i) {
    if (i > 0 && !b.Append(",", 1)) return nullptr;
    if (!b.Append(fields[i].name, fields[i].name_length)) return nullptr;
  }
  if (!b.Append("", 1)) return nullptr;
  for (size_t i = 0; i < count; ++i) {
    // Keep UTF-16 values 2-byte aligned: a 'W' type byte sits at an odd offset.
    if (fields[i].type == 'W' && b.Length() % 2 == 0 && !b.Append(nullptr, 1)) return nullptr;
    uint32_t offset = static_cast<uint32_t>(b.Length());
    if (!b.Append(&fields[i].type, 1)) return nullptr;
    if (fields[i].type == 'W') {
      WString value;
      if (!Utf8ToUtf16(value, reinterpret_cast<const char*>(fields[i].value), fields[i].value_length))
        return nullptr;
      if (!b.Append(value.c_str(), 2 * (value.size() + 1))) return nullptr;
    } else if (fields[i].type == 'A') {
      if (!b.Append(fields[i].value, fields[i].value_length + 1)) return nullptr;
    } else {
      if (!b.Append(fields[i].value, 8)) return nullptr;
    }
    b.WriteAt(sizeof(DeserializedRecord) + 4 * i, &offset, 4);
  }
  auto* r = reinterpret_cast<DeserializedRecord*>(b.Data());
  new (&r->refs) std::atomic<uint32_t>(refs);
  r->code = code;
  r->cause = nullptr;
  r->kind = &kDeserializedKind;
  r->tag = tag;
  r->size = static_cast<uint32_t>(b.Length());
  r->text = text_offset;
  r->names = static_cast<uint32_t>(names_offset);
  return reinterpret_cast<ErrorRecord*>(b.Release());
}

}  // namespace

void Detail::ForEachErrorField(const ErrorRecord* r, ErrorFieldVisitor visitor, void* context) {
  if (r->kind == &kDeserializedKind) {
    const char* p = NameList(r);
    const size_t count = FieldCount(r);
    for (size_t index = 0; index < count; ++index) {
      const char* comma = std::strchr(p, ',');
      const size_t length = comma != nullptr ? static_cast<size_t>(comma - p) : std::strlen(p);
      const char* field = FieldAt(r, index);
      ErrorFieldView view{p, length, ErrorFieldType::kNumber, nullptr, nullptr, 0};
      if (*field == 'A') {
        view.type = ErrorFieldType::kAnsi;
        view.ansi = field + 1;
      } else if (*field == 'W') {
        view.type = ErrorFieldType::kWide;
        view.wide = reinterpret_cast<const WChar*>(field + 1);
      } else {
        std::memcpy(&view.number, field + 1, 8);
      }
      visitor(context, view);
      if (comma == nullptr) return;
      p = comma + 1;
    }
    return;
  }
  const char* names = r->kind->GetFieldNames(r);
  for (const char* p = names; p != nullptr && *p != 0;) {
    const char* comma = std::strchr(p, ',');
    const std::string name(p, comma != nullptr ? static_cast<size_t>(comma - p) : std::strlen(p));
    ErrorFieldView view{p, name.size(), ErrorFieldType::kNumber, r->kind->GetAnsiField(r, name.c_str()),
                        r->kind->GetWideField(r, name.c_str()), 0};
    if (view.ansi != nullptr) {
      view.type = ErrorFieldType::kAnsi;
    } else if (view.wide != nullptr) {
      view.type = ErrorFieldType::kWide;
    } else {
      view.number = r->kind->GetNumberField(r, name.c_str());
    }
    visitor(context, view);
    p = comma != nullptr ? comma + 1 : nullptr;
  }
}

std::vector<uint8_t> Error::Serialize(const Error& error) {
  DynamicBuffer out;
  bool ok = out.Append(&kVersion, 1);
  for (const ErrorRecord* r = error.Record(); ok && r != nullptr; r = r->cause) ok = AppendRecord(out, r);
  if (!ok) return {};
  return std::vector<uint8_t>(out.Data(), out.Data() + out.Length());
}

Error Error::Deserialize(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0 || data[0] != kVersion) return Error();
  ErrorRecord* top = nullptr;
  ErrorRecord* last = nullptr;
  size_t pos = 1;
  std::vector<ParsedField> fields;
  while (size - pos >= 12) {
    const uint32_t code = GetU32(data + pos);
    if (code == 0) break;
    const LineTag tag = GetU64(data + pos + 4);
    size_t p = pos + 12;
    auto* nul = static_cast<const uint8_t*>(std::memchr(data + p, 0, size - p));
    if (nul == nullptr) break;
    WString text;
    if (!Utf8ToUtf16(text, reinterpret_cast<const char*>(data + p), static_cast<size_t>(nul - (data + p))))
      break;
    p = static_cast<size_t>(nul - data) + 1;

    fields.clear();
    bool complete = false;
    while (p < size) {
      if (data[p] == 0) {
        complete = true;
        ++p;
        break;
      }
      auto* name_end = static_cast<const uint8_t*>(std::memchr(data + p, 0, size - p));
      if (name_end == nullptr) break;
      ParsedField f{reinterpret_cast<const char*>(data + p), static_cast<size_t>(name_end - (data + p)), 0,
                    nullptr, 0};
      // The writer never makes such a name; in the list it would make one field answer for another.
      if (std::memchr(f.name, ',', f.name_length) != nullptr) break;
      size_t q = static_cast<size_t>(name_end - data) + 1;
      if (size - q < 2) break;
      f.type = static_cast<char>(data[q]);
      f.value = data + q + 1;
      if (f.type == 'A' || f.type == 'W') {
        auto* end = static_cast<const uint8_t*>(std::memchr(f.value, 0, size - (q + 1)));
        if (end == nullptr) break;
        f.value_length = static_cast<size_t>(end - f.value);
        p = static_cast<size_t>(end - data) + 1;
      } else if (f.type == 'N') {
        if (size - (q + 1) < 8) break;
        p = q + 1 + 8;
      } else {
        break;
      }
      fields.push_back(f);
    }
    if (!complete) break;
    ErrorRecord* r = BuildRecord(code, tag, text, fields.data(), fields.size(), top == nullptr ? 0 : 1);
    if (r == nullptr) break;
    if (top == nullptr)
      top = r;
    else
      last->cause = r;
    last = r;
    pos = p;
  }
  return FromRecord(top);
}

}  // namespace Common
