#include "pybind/qarn/items.h"

#include <map>
#include <string>
#include <vector>

#include <boost/python/class.hpp>
#include <boost/python/dict.hpp>
#include <boost/python/extract.hpp>
#include <boost/python/list.hpp>

#include "common/message_catalogue.h"
#include "por/util/copy_unit.h"
#include "pybind/qarn/item_key.h"
#include "pybind/qarn/value_class.h"
#include "pybind/runtime/error_api.h"
#include "pybind/runtime/native_function.h"
#include "pybind/runtime/runtime.h"
#include "pybind/units/flat_text.h"
#include "pybind/units/predicate_text.h"
#include "pybind/units/python_to_unit.h"
#include "pybind/units/unit_class.h"
#include "pycommon/error_codes.h"
#include "qarn/qlm/key_text.h"
#include "qarn/qlm/unit_forms.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/qarn/items.cpp");

namespace bp = boost::python;
using Common::WString;

// ---- Conversions ----

Common::Error InvalidArgument(Common::LineTag tag, const Common::Error& cause) {
  Common::Error invalid = Common::Error::CreateWithText(tag, kErrorInvalidArgument,
                                                        Common::MessageCatalogue::Wide(Common::Msg::PyInvalidArgument));
  invalid.SetCause(cause);
  return invalid;
}

// The entries of a dict (exactly a dict) by ASCII name.
std::map<std::string, bp::object> EntriesOf(Common::LineTag tag, const bp::object& value) {
  if (!IsDict(value.ptr())) throw MakeUnexpectedTypeError(tag, value);
  return DictToAsciiMap(tag, value);
}

const bp::object* Find(const std::map<std::string, bp::object>& entries, const char* name) {
  auto it = entries.find(name);
  return it == entries.end() ? nullptr : &it->second;
}

template <class T, T (*Convert)(Common::LineTag, const bp::object&)>
class AccumulatingProcessor final : public PyObjectProcessor {
 public:
  AccumulatingProcessor(Common::LineTag tag, std::vector<T>& out) : tag_(tag), out_(out) {}
  bool Process(const bp::object& item) override {
    out_.push_back(Convert(tag_, item));
    return false;
  }

 private:
  const Common::LineTag tag_;
  std::vector<T>& out_;
};

std::string AsciiOf(Common::LineTag tag, const bp::object& value) { return ToAsciiString(tag, value); }

// ---- Text forms ----

WString Label(const char* name) {
  WString label = u"    '" + Common::WidenBytes(name) + u"':";
  if (label.size() < 22) label.append(22 - label.size(), u' ');
  return label;
}

WString Quoted(const WString& text) {
  WString out = u"'";
  for (const Common::WChar c : text) {
    if (c == u'\\' || c == u'\'') out += u'\\';
    out += c;
  }
  return out + u"'";
}

WString UnitText(const Qarn::Qlm::UnitPtr& unit) {
  if (unit == nullptr) return u"None\n";
  RuntimeHolder runtime(VELRUN_TAG(1));
  return RenderFlatText(*unit, TextFormatOptions(), runtime.GetFlatFactory(), *runtime.GetUnitFactory());
}

template <class T, class F>
WString ListText(const std::vector<T>& items, F text) {
  WString out = u"[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += u", ";
    out += text(items[i]);
  }
  return out + u"]";
}

bp::object UnitCopy(const Qarn::Qlm::UnitPtr& unit, uint32_t allocator) {
  if (unit == nullptr) return bp::object();
  RuntimeHolder runtime(VELRUN_TAG(2));
  return bp::object(Unit(UnitHandle(Por::Util::CopyUnit(*unit, *runtime.GetUnitFactory()), UnitMonitorRecord(allocator))));
}

// ---- ItemType ----

constexpr Common::LineTag kTypeInitTag = VELRUN_TAG(3);

struct ItemTypeArguments : ValueClassArguments {
  ItemTypeArguments() : ValueClassArguments("ItemType") {}
};

std::shared_ptr<ItemType> MakeItemType(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return ConstructValue<ItemTypeArguments>(
      kTypeInitTag, args, nargs, kwnames,
      [](const Por::View::Unit& unit, RuntimeHolder& runtime) {
        return std::make_shared<ItemType>(Qarn::Qlm::ItemTypeFromUnit(unit, *runtime.GetUnitFactory()));
      },
      [](const bp::object& value) { return std::make_shared<ItemType>(ExtractItemType(VELRUN_TAG(4), value)); });
}

bp::object TypeTypeId(const ItemType& self) { return FromAsciiString(self.Get().GetTypeId()); }

bp::object TypeParents(const ItemType& self) {
  bp::list parents;
  for (const std::string& id : self.Get().GetParentTypes()) parents.append(FromAsciiString(id));
  return std::move(parents);
}

bp::object TypeExtensions(const ItemType& self) { return UnitCopy(self.Get().GetExtensions(), kAllocItemTypeExtensions); }

bp::object TypeAssemble(const ItemType& self) {
  bp::dict out;
  out["type_id"] = TypeTypeId(self);
  out["parents"] = TypeParents(self);
  out["extensions"] = TypeExtensions(self);
  return std::move(out);
}

bp::object TypeStr(const ItemType& self) { return FromWString(FormatItemTypeText(self.Get())); }

bp::object TypeToUnit(const ItemType& self) {
  RuntimeHolder runtime(VELRUN_TAG(5));
  return bp::object(Unit(UnitHandle(Qarn::Qlm::ItemTypeToUnit(self.Get(), *runtime.GetUnitFactory()),
                                    UnitMonitorRecord(kAllocItemTypeUnit))));
}

// ---- Item ----

constexpr Common::LineTag kItemInitTag = VELRUN_TAG(6);

struct ItemArguments : ValueClassArguments {
  ItemArguments() : ValueClassArguments("Item") {}
};

std::shared_ptr<Item> MakeItem(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return ConstructValue<ItemArguments>(
      kItemInitTag, args, nargs, kwnames,
      [](const Por::View::Unit& unit, RuntimeHolder& runtime) {
        return std::make_shared<Item>(Qarn::Qlm::ItemFromUnit(unit, *runtime.GetUnitFactory()));
      },
      [](const bp::object& value) { return std::make_shared<Item>(ExtractItem(VELRUN_TAG(7), value)); });
}

bp::object ItemKeyOf(const Item& self) { return ItemKeyToPython(self.Get().GetKey()); }
bp::object ItemName(const Item& self) { return FromWString(self.Get().GetName()); }
bp::object ItemDisplayName(const Item& self) { return FromWString(self.Get().GetDisplayName()); }
bp::object ItemAttributes(const Item& self) { return UnitCopy(self.Get().GetAttributes(), kAllocItemAttributes); }

bp::object ItemParents(const Item& self) {
  bp::list parents;
  for (const Qarn::Qlm::ItemKey& key : self.Get().GetParents()) parents.append(ItemKeyToPython(key));
  return std::move(parents);
}

bp::object ItemAssemble(const Item& self) {
  bp::dict out;
  out["key"] = ItemKeyOf(self);
  out["name"] = ItemName(self);
  out["display_name"] = ItemDisplayName(self);
  out["parents"] = ItemParents(self);
  out["attributes"] = ItemAttributes(self);
  return std::move(out);
}

bp::object ItemStr(const Item& self) { return FromWString(FormatItemText(self.Get())); }

bp::object ItemToUnit(const Item& self) {
  RuntimeHolder runtime(VELRUN_TAG(8));
  return bp::object(Unit(UnitHandle(Qarn::Qlm::ItemToUnit(self.Get(), WString(), *runtime.GetUnitFactory()),
                                    UnitMonitorRecord(kAllocItemUnit))));
}

bool IsErrorItem(const Item& self) { return Qarn::Qlm::GetItemErrorInfo(self.Get()).has_value(); }

bp::object GetError(const Item& self) {
  const Qarn::Qlm::ItemErrorInfo error = Qarn::Qlm::GetItemErrorInfo(self.Get());
  return error ? bp::object(Error(*error)) : bp::object();
}

void ThrowIfError(const Item& self) { Qarn::Qlm::ThrowIfErrorItem(VELRUN_TAG(9), self.Get()); }

// ---- ItemUrl ----

constexpr Common::LineTag kUrlInitTag = VELRUN_TAG(10);

struct ItemUrlArguments {
  ItemUrlArguments() : signature("ItemUrl") {
    protocol = signature.AddKeywordArgument("protocol", ArgParse::kRequired);
    signature.SetTakes(protocol, "a protocol name (a str)");
    path = signature.AddKeywordArgument("path", ArgParse::kRequired);
    signature.SetTakes(path, "a path (a str)");
  }
  ArgParse::Signature signature;
  size_t protocol, path;
};

std::shared_ptr<ItemUrl> MakeItemUrl(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  try {
    const ItemUrlArguments& a = ArgParse::Declared<ItemUrlArguments>();
    ArgParse::Values values;
    a.signature.Parse(args, nargs, kwnames, values);
    auto url = std::make_shared<ItemUrl>();
    auto text = [](const bp::object& v) { return ToWString(VELRUN_TAG(11), v); };
    url->protocol = values.Convert(VELRUN_TAG(12), a.protocol, text);
    url->path = values.Convert(VELRUN_TAG(30), a.path, text);
    return url;
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(kUrlInitTag, error);
  }
}

bp::object UrlProtocol(const ItemUrl& self) { return FromWString(self.protocol); }
bp::object UrlPath(const ItemUrl& self) { return FromWString(self.path); }

bp::object UrlRepr(const ItemUrl& self) {
  auto repr = [](const WString& text) { return bp::object(bp::handle<>(PyObject_Repr(FromWString(text).ptr()))); };
  return FromAsciiString("velrun.qarn.ItemUrl(protocol=") + repr(self.protocol) + FromAsciiString(", path=") +
         repr(self.path) + FromAsciiString(")");
}

}  // namespace

std::shared_ptr<const Qarn::Qlm::ItemType> ExtractItemType(Common::LineTag tag, const bp::object& value) {
  try {
    if (IsInstanceOfRegistered<ItemType>(VELRUN_TAG(13), value)) return bp::extract<const ItemType&>(value)().GetShared();
    const std::map<std::string, bp::object> entries = EntriesOf(VELRUN_TAG(14), value);
    const bp::object* type_id = Find(entries, "type_id");
    if (type_id == nullptr) throw MakeMissingDictionaryElementError(VELRUN_TAG(15), "type_id");
    std::string id = ToAsciiString(VELRUN_TAG(16), *type_id);
    std::vector<std::string> parents;
    if (const bp::object* given = Find(entries, "parents")) {
      AccumulatingProcessor<std::string, &AsciiOf> processor(VELRUN_TAG(17), parents);
      ForEachPythonItem(VELRUN_TAG(18), *given, processor);
    }
    std::unique_ptr<Por::Construction::Unit> extensions;
    if (const bp::object* given = Find(entries, "extensions")) extensions = ObjectToUnitOrNull(VELRUN_TAG(19), *given);
    return std::make_shared<const Qarn::Qlm::ItemType>(std::move(id), std::move(parents), std::move(extensions));
  } catch (const Common::Error& error) {
    throw InvalidArgument(tag, error);
  }
}

std::shared_ptr<const Qarn::Qlm::Item> ExtractItem(Common::LineTag tag, const bp::object& value) {
  try {
    if (IsInstanceOfRegistered<Item>(VELRUN_TAG(20), value)) return bp::extract<const Item&>(value)().GetShared();
    const std::map<std::string, bp::object> entries = EntriesOf(VELRUN_TAG(21), value);
    const bp::object* key = Find(entries, "key");
    if (key == nullptr) throw MakeMissingDictionaryElementError(VELRUN_TAG(22), "key");
    Qarn::Qlm::ItemKey item_key = ExtractItemKey(VELRUN_TAG(23), *key);
    WString name, display_name;
    if (const bp::object* given = Find(entries, "name")) name = ToWString(VELRUN_TAG(24), *given);
    if (const bp::object* given = Find(entries, "display_name")) display_name = ToWString(VELRUN_TAG(25), *given);
    std::vector<Qarn::Qlm::ItemKey> parents;
    if (const bp::object* given = Find(entries, "parents")) {
      AccumulatingProcessor<Qarn::Qlm::ItemKey, &ExtractItemKey> processor(VELRUN_TAG(26), parents);
      ForEachPythonItem(VELRUN_TAG(27), *given, processor);
    }
    std::unique_ptr<Por::Construction::Unit> attributes;
    if (const bp::object* given = Find(entries, "attributes")) attributes = ObjectToUnitOrNull(VELRUN_TAG(28), *given);
    return std::make_shared<const Qarn::Qlm::ReadOnlyItem>(std::move(item_key), std::move(name), std::move(parents),
                                                           std::move(display_name), std::move(attributes));
  } catch (const Common::Error& error) {
    throw InvalidArgument(tag, error);
  }
}

WString FormatItemTypeText(const Qarn::Qlm::ItemType& type) {
  WString text = u"{\n";
  text += Label("type_id") + Quoted(Common::WidenBytes(type.GetTypeId())) + u",\n";
  text += Label("parents") +
          ListText(type.GetParentTypes(), [](const std::string& id) { return Quoted(Common::WidenBytes(id)); }) + u",\n";
  text += Label("extensions") + UnitText(type.GetExtensions());
  return text + u"}";
}

WString FormatItemText(const Qarn::Qlm::Item& item) {
  WString text = u"{\n";
  text += Label("key") + Qarn::Qlm::FormatText(item.GetKey()) + u",\n";
  text += Label("name") + Quoted(item.GetName()) + u",\n";
  text += Label("display_name") + Quoted(item.GetDisplayName()) + u",\n";
  text += Label("parents") + ListText(item.GetParents(), &Qarn::Qlm::FormatText) + u",\n";
  text += Label("attributes") + UnitText(item.GetAttributes());
  return text + u"}";
}

bp::object ItemTypeToPython(std::shared_ptr<const Qarn::Qlm::ItemType> type) {
  return bp::object(std::make_shared<ItemType>(std::move(type)));
}

bp::object ItemToPython(std::shared_ptr<const Qarn::Qlm::Item> item) {
  return bp::object(std::make_shared<Item>(std::move(item)));
}

bp::object ItemUrlToPython(const WString& protocol, const WString& path) {
  return bp::object(std::make_shared<ItemUrl>(ItemUrl{protocol, path}));
}

bool IsItemUrlObject(Common::LineTag tag, const bp::object& value) { return IsInstanceOfRegistered<ItemUrl>(tag, value); }

const ItemUrl& GetItemUrl(const bp::object& value) { return bp::extract<const ItemUrl&>(value)(); }

void RegisterItemTypeClass() {
  bp::object cls = bp::class_<ItemType, std::shared_ptr<ItemType>>(
      "ItemType", "An item type of the item tree: its id, parent types and extension settings.", bp::no_init);
  DefConstructor<&MakeItemType>(
      cls, {ArgParse::Declared<ItemTypeArguments>().signature.Parameters(),
            "A type from a dict {'type_id', 'parents', 'extensions'} or a type (value=), a unit (unit=) or flat "
            "records (flat=)."});
  DefProperty<Method<&TypeTypeId>>(cls, "type_id", "The type id (a str).");
  DefProperty<Method<&TypeParents>>(cls, "parents", "The parent type ids (a new list of str).");
  DefProperty<Method<&TypeExtensions>>(cls, "extensions", "A copy of the extension settings (a Unit), or None.");
  DefMethod<Method<&TypeAssemble>>(cls, "assemble", {"", "The dict {'type_id', 'parents', 'extensions'}."});
  DefMethod<Method<&TypeStr>>(cls, "__str__", {"", "The type's text: one labelled line per field."});
  DefMethod<Method<&TypeToUnit>>(cls, "to_unit", {"", "The type's unit form (a new Unit)."});
}

void RegisterItemClass() {
  bp::object cls = bp::class_<Item, std::shared_ptr<Item>>(
      "Item", "An item of the item tree: key, name, display name, attributes and parent keys.", bp::no_init);
  DefConstructor<&MakeItem>(cls, {ArgParse::Declared<ItemArguments>().signature.Parameters(),
                                  "An item from a dict {'key', 'name', 'display_name', 'parents', 'attributes'} or "
                                  "an item (value=), a unit (unit=) or flat records (flat=)."});
  DefProperty<Method<&ItemKeyOf>>(cls, "key", "The item's key (an ItemKey).");
  DefProperty<Method<&ItemName>>(cls, "name", "The name below its parents, the path element (a str).");
  DefProperty<Method<&ItemDisplayName>>(cls, "display_name", "The displayed name (a str).");
  DefProperty<Method<&ItemAttributes>>(cls, "attributes", "A copy of the attributes (a Unit), or None.");
  DefProperty<Method<&ItemParents>>(cls, "parents", "The parents' keys (a new list of ItemKey).");
  DefMethod<Method<&ItemAssemble>>(cls, "assemble",
                                   {"", "The dict {'key', 'name', 'display_name', 'parents', 'attributes'}."});
  DefMethod<Method<&ItemStr>>(cls, "__str__", {"", "The item's text: one labelled line per field."});
  DefMethod<Method<&ItemToUnit>>(cls, "to_unit", {"", "The item's unit form (a new Unit)."});
  DefMethod<Method<&GetError>>(cls, "get_error", {"", "The error of an error item (an Error), or None."});
  DefMethod<Method<&IsErrorItem>>(cls, "is_error_item", {"", "Whether the item stands for an error."});
  DefMethod<Method<&ThrowIfError>>(cls, "throw_if_error_item", {"", "Raise 0x014B002C over the item's error, if any."});
}

void RegisterItemUrlClass() {
  bp::object cls = bp::class_<ItemUrl, std::shared_ptr<ItemUrl>>(
      "ItemUrl", "A human-readable URL of an item: a protocol and a path in it.", bp::no_init);
  DefConstructor<&MakeItemUrl>(cls, {ArgParse::Declared<ItemUrlArguments>().signature.Parameters(),
                                     "The URL of path in protocol (each a str, or bytes in UTF-8)."});
  DefProperty<Method<&UrlPath>>(cls, "path", "The path (a str).");
  DefProperty<Method<&UrlProtocol>>(cls, "protocol", "The protocol (a str).");
  DefMethod<Method<&UrlRepr>>(cls, "__repr__", {"", "velrun.qarn.ItemUrl(protocol=..., path=...)."});
}

}  // namespace PyBind
