#include "qarn/qlm/item_key.h"

namespace Qarn {
namespace Qlm {

const Common::Guid ProjectionTagId = {0x4B2A7A93, 0xA44F, 0x4155, {0xBD, 0xE3, 0xA0, 0x23, 0xC5, 0x7C, 0x94, 0x31}};
const Common::Guid MarkerTagId = {0x0B781614, 0x5AED, 0x4A10, {0x9B, 0x79, 0x0A, 0x60, 0x7C, 0xB7, 0xEE, 0xAE}};

namespace {

constexpr size_t kGuidLength = Common::GuidTemplate::kTextLength;

bool IsSpecial(char c) { return c == '#' || c == '{' || c == '}'; }

void AppendEncoded(std::string& out, const std::string& value) {
  for (char c : value) {
    out.push_back(c);
    if (IsSpecial(c)) out.push_back(c);
  }
}

void AppendEntry(std::string& out, const std::string& id_text, const std::string& value) {
  out.push_back('#');
  out.append(id_text);
  out.push_back('{');
  AppendEncoded(out, value);
  out.push_back('}');
}

// One entry of a tags string: [begin, end) is the whole entry, [value_begin, value_end) the encoded
// value.
struct Entry {
  size_t begin = 0;
  size_t end = 0;
  size_t value_begin = 0;
  size_t value_end = 0;

  std::string_view IdText(const std::string& tags) const {
    return std::string_view(tags).substr(begin + 1, kGuidLength);
  }
  std::string Value(const std::string& tags) const {
    std::string value;
    value.reserve(value_end - value_begin);
    for (size_t i = value_begin; i < value_end; ++i) {
      value.push_back(tags[i]);
      if (IsSpecial(tags[i])) ++i;  // the second of a doubled pair
    }
    return value;
  }
};

// Reads the entry at `position`; false at the end of the string (or at anything that is not an
// entry, which only the operations of this file could have written).
bool NextEntry(const std::string& tags, size_t position, Entry& entry) {
  const size_t open = position + 1 + kGuidLength;
  if (open >= tags.size() || tags[position] != '#' || tags[open] != '{') return false;
  entry.begin = position;
  entry.value_begin = open + 1;
  for (size_t i = entry.value_begin; i < tags.size(); ++i) {
    const char c = tags[i];
    if (!IsSpecial(c)) continue;
    if (i + 1 < tags.size() && tags[i + 1] == c) {
      ++i;
      continue;
    }
    if (c != '}') return false;
    entry.value_end = i;
    entry.end = i + 1;
    return true;
  }
  return false;
}

bool FindEntry(const std::string& tags, const std::string& id_text, Entry& found) {
  Entry entry;
  for (size_t position = 0; NextEntry(tags, position, entry); position = entry.end) {
    if (entry.IdText(tags) == id_text) {
      found = entry;
      return true;
    }
  }
  return false;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads `digits` hexadecimal digits at `text`; false on anything else.
bool ReadHex(const char* text, int digits, uint32_t& value) {
  value = 0;
  for (int i = 0; i < digits; ++i) {
    const int v = HexValue(text[i]);
    if (v < 0) return false;
    value = (value << 4) | static_cast<uint32_t>(v);
  }
  return true;
}

}  // namespace

bool ItemKey::GetTag(const Common::Guid& id, ItemKeyTag& tag) const {
  Entry entry;
  if (!FindEntry(tags_, TagIdText(id), entry)) return false;
  tag = ItemKeyTag(id, entry.Value(tags_));
  return true;
}

bool ItemKey::AddTag(const ItemKeyTag& tag) {
  const std::string id_text = TagIdText(tag.id);
  Entry entry;
  size_t position = 0;
  for (; NextEntry(tags_, position, entry); position = entry.end) {
    const std::string_view present = entry.IdText(tags_);
    if (present == id_text) return false;
    if (present > id_text) break;
  }
  std::string added;
  AppendEntry(added, id_text, tag.value);
  tags_.insert(position, added);
  return true;
}

bool ItemKey::RemoveTag(const Common::Guid& id) {
  Entry entry;
  if (!FindEntry(tags_, TagIdText(id), entry)) return false;
  tags_.erase(entry.begin, entry.end - entry.begin);
  return true;
}

void ItemKey::EnumerateTags(ItemKeyTagConsumer& consumer) const {
  Entry entry;
  for (size_t position = 0; NextEntry(tags_, position, entry); position = entry.end) {
    ItemKeyTag tag;
    ParseTagIdText(std::string(entry.IdText(tags_)), tag.id);
    tag.value = entry.Value(tags_);
    if (consumer.OnTag(tag)) return;
  }
}

void ItemKeyTagSet::Add(const Common::Guid& id, std::string value) { entries_.emplace(TagIdText(id), std::move(value)); }

void ItemKeyTagSet::Set(const Common::Guid& id, std::string value) { entries_[TagIdText(id)] = std::move(value); }

ItemKey ItemKeyTagSet::MakeKey(Common::WString local_id, std::string type_id) const {
  ItemKey key(std::move(local_id), std::move(type_id));
  for (const auto& entry : entries_) AppendEntry(key.tags_, entry.first, entry.second);
  return key;
}

bool GetTagValue(const ItemKey& key, const Common::Guid& id, std::string& value) {
  ItemKeyTag tag;
  if (!key.GetTag(id, tag)) return false;
  value = std::move(tag.value);
  return true;
}

ItemKey WithTag(const ItemKey& key, const Common::Guid& id, const std::string& value) {
  ItemKey copy = key;
  if (value.empty()) return copy;
  copy.RemoveTag(id);
  copy.AddTag(ItemKeyTag(id, value));
  return copy;
}

ItemKey WithoutTag(const ItemKey& key, const Common::Guid& id) {
  ItemKey copy = key;
  copy.RemoveTag(id);
  return copy;
}

bool GetProjection(const ItemKey& key, std::string& projection) { return GetTagValue(key, ProjectionTagId, projection); }

ItemKey WithProjection(const ItemKey& key, const std::string& projection) {
  return WithTag(key, ProjectionTagId, projection);
}

ItemKey WithoutProjection(const ItemKey& key) { return WithoutTag(key, ProjectionTagId); }

bool HasMarkerTag(const ItemKey& key) {
  ItemKeyTag tag;
  return key.GetTag(MarkerTagId, tag);
}

std::string TagIdText(const Common::Guid& id) { return Common::GuidTemplate::ToString(id); }

bool ParseTagIdText(const std::string& text, Common::Guid& id) {
  if (text.size() != kGuidLength) return false;
  for (size_t dash : {8, 13, 18, 23}) {
    if (text[dash] != '-') return false;
  }
  const char* p = text.c_str();
  uint32_t data1, data2, data3, byte;
  if (!ReadHex(p, 8, data1) || !ReadHex(p + 9, 4, data2) || !ReadHex(p + 14, 4, data3)) return false;
  Common::Guid parsed;
  parsed.data1 = data1;
  parsed.data2 = static_cast<uint16_t>(data2);
  parsed.data3 = static_cast<uint16_t>(data3);
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(p + (i < 2 ? 19 + 2 * i : 20 + 2 * i), 2, byte)) return false;
    parsed.data4[i] = static_cast<uint8_t>(byte);
  }
  id = parsed;
  return true;
}

std::string NarrowText(Common::WStringView text) {
  std::string out(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<char>(text[i] & 0xFF);
  return out;
}

}  // namespace Qlm
}  // namespace Qarn
