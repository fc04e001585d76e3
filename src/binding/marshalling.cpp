#include "binding/marshalling.h"

#include <memory>

namespace Binding {
namespace {

using Serialization::EntryInfo;

void WritePairItem(Serialization::Serializer& serializer, const EntryInfo& item, const StringPair& value) {
  Serialization::SerializerScope scope(serializer, item);
  WriteField(serializer, "first", 0, [&](const EntryInfo& e) { serializer.WriteString(e, value.first); });
  WriteField(serializer, "second", 0, [&](const EntryInfo& e) { serializer.WriteString(e, value.second); });
}

void WriteGuidItem(Serialization::Serializer& serializer, const EntryInfo& item, const Common::Guid& value) {
  serializer.WriteGuid(item, value);
}

template <class T, class WriteItem>
void WriteSetOf(Serialization::Serializer& serializer, const EntryInfo& entry, const std::set<T>& values,
                WriteItem write_item) {
  if (auto* aware = Common::FindInterface<Serialization::ContainerAwareSerializer>(serializer)) {
    auto elements = Serialization::MakeValueIterator(
        values.begin(), values.end(),
        [write_item](Serialization::Serializer& out, const T& value) { write_item(out, EntryInfo("item"), value); });
    aware->WriteSet(entry, elements);
    return;
  }
  Serialization::SerializerScope field(serializer, entry);
  Serialization::SerializerScope set(serializer, EntryInfo("set"));
  for (const T& value : values) {
    // The version is kept and restored, never changed.
    Serialization::VersionScope version(serializer, 0);
    write_item(serializer, EntryInfo("item"), value);
  }
}

template <class T, class ReadItem>
void ReadSetOf(Serialization::Deserializer& deserializer, const EntryInfo& entry, std::set<T>& out,
               ReadItem read_item) {
  Serialization::DeserializerElementScope field(deserializer, entry);
  Serialization::DeserializerElementScope set(deserializer, EntryInfo("set"));
  out.clear();
  std::vector<T> read;
  while (NextIsItem(deserializer)) {
    read.emplace_back();
    read_item(deserializer, ItemReadEntry(), read.back());
  }
  out.insert(read.begin(), read.end());
}

}  // namespace

Serialization::TraitList MakeTypeTraitList(const char* type_name) {
  auto list = std::make_shared<std::vector<Serialization::MetaInfoTrait>>();
  list->push_back({"Is", "StringValue", Common::WidenBytes(type_name)});
  return list;
}

const Serialization::TraitList& ObscuredTextTraits() {
  static const Serialization::TraitList traits = [] {
    auto list = std::make_shared<std::vector<Serialization::MetaInfoTrait>>();
    list->push_back({"Obscured", "NilValue", Common::WString()});
    return Serialization::TraitList(list);
  }();
  return traits;
}

EntryInfo MakeFieldEntry(const Serialization::Serializer& serializer, const char* name, uint64_t version,
                         const Serialization::TraitList& first, const Serialization::TraitList& second) {
  EntryInfo entry(name, version != 0 && version != serializer.GetVersion() ? version : 0);
  entry.traits_one = first;
  entry.traits_two = second;
  return entry;
}

bool NextIsItem(Serialization::Deserializer& deserializer) {
  EntryInfo next;
  deserializer.PeekNextEntry(next);
  return next.name == "item";
}

EntryInfo ItemReadEntry() {
  EntryInfo entry("item");
  entry.strict = 1;
  return entry;
}

void WriteSet(Serialization::Serializer& serializer, const EntryInfo& entry, const std::set<StringPair>& values) {
  WriteSetOf(serializer, entry, values, WritePairItem);
}

void WriteSet(Serialization::Serializer& serializer, const EntryInfo& entry, const std::set<Common::Guid>& values) {
  WriteSetOf(serializer, entry, values, WriteGuidItem);
}

void ReadSet(Serialization::Deserializer& deserializer, const EntryInfo& entry, std::set<StringPair>& out) {
  ReadSetOf(deserializer, entry, out, [](Serialization::Deserializer& in, const EntryInfo& item, StringPair& value) {
    Serialization::DeserializerElementScope scope(in, item);
    in.ReadString(EntryInfo("first"), value.first);
    in.ReadString(EntryInfo("second"), value.second);
  });
}

void ReadSet(Serialization::Deserializer& deserializer, const EntryInfo& entry, std::set<Common::Guid>& out) {
  ReadSetOf(deserializer, entry, out, [](Serialization::Deserializer& in, const EntryInfo& item, Common::Guid& value) {
    value = in.ReadGuid(item);
  });
}

}  // namespace Binding
