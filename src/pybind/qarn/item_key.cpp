#include "pybind/qarn/item_key.h"

#include <Python.h>

#include <map>
#include <memory>
#include <string>

#include <boost/python/class.hpp>
#include <boost/python/dict.hpp>
#include <boost/python/extract.hpp>
#include <boost/python/list.hpp>
#include <boost/python/tuple.hpp>

#include "common/md5.h"
#include "common/message_catalogue.h"
#include "pybind/qarn/value_class.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/guid.h"
#include "pybind/runtime/native_function.h"
#include "pybind/runtime/runtime.h"
#include "pybind/units/unit_class.h"
#include "pycommon/error_codes.h"
#include "qarn/qlm/key_text.h"
#include "qarn/qlm/unit_forms.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/qarn/item_key.cpp");

namespace bp = boost::python;
using Qarn::Qlm::ItemKeyTag;

// The tags of a key by GUID order; a later tag of an id replaces the earlier one.
class TagsInfo final : public Qarn::Qlm::ItemKeyTagConsumer {
 public:
  bool OnTag(const ItemKeyTag& tag) override {
    tags_[tag.id] = tag.value;
    return false;
  }
  const std::map<Common::Guid, std::string>& Get() const { return tags_; }

 private:
  std::map<Common::Guid, std::string> tags_;
};

std::map<Common::Guid, std::string> TagsOf(const Qarn::Qlm::ItemKey& key) {
  TagsInfo info;
  key.EnumerateTags(info);
  return info.Get();
}

// Type ids and tag values are ASCII. Key text and units keep a character's low byte, so a byte
// above 127 fails here as the same text given as a str does: with the conversion error of encoding
// it as ASCII (its bytes read as Latin-1).
const std::string& CheckAscii(Common::LineTag tag, const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) > 127) {
      ToAsciiString(tag, bp::object(bp::handle<>(
                             PyUnicode_DecodeLatin1(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"))));
      break;
    }
  }
  return text;
}

// Key text and key units name type ids and tag values in wide text: one holding a character above
// 127 fails before it is narrowed (where U+0141 would become "A"), with the error of encoding that
// text as ASCII.
Qarn::Qlm::NarrowedTextCheck AsciiCheck(Common::LineTag tag) {
  return [tag](Common::WStringView text) {
    for (const Common::WChar c : text) {
      if (c > 0x7F) {
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "UTF-16 units are decoded as little-endian");
        int byteorder = -1;
        const bp::object str = ConvertPythonErrors(tag, [&] {
          return bp::object(bp::handle<>(PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text.data()),
                                                               static_cast<Py_ssize_t>(text.size() * 2),
                                                               "surrogatepass", &byteorder)));
        });
        ToAsciiString(tag, str);
        return;
      }
    }
  };
}

Qarn::Qlm::ItemKey ParseKeyText(Common::LineTag tag, const bp::object& text) {
  return Qarn::Qlm::ParseText(ToWString(tag, text), AsciiCheck(tag));
}

Qarn::Qlm::ItemKey KeyFromTuple(const bp::object& value) {
  const uint32_t n = CheckLengthRange(VELRUN_TAG(1), value, 1, 3);
  if (n == 1) {
    return ParseKeyText(VELRUN_TAG(2), ItemAt(value, 0));
  }
  Qarn::Qlm::ItemKey key(ToWString(VELRUN_TAG(3), ItemAt(value, 0)), ToAsciiString(VELRUN_TAG(4), ItemAt(value, 1)));
  if (n == 2) return key;
  const bp::object tags = ItemAt(value, 2);
  if (IsNone(tags.ptr())) return key;
  if (!IsDict(tags.ptr())) throw MakeUnexpectedTypeError(VELRUN_TAG(5), tags);
  // The dict's own order; an id given twice (a Guid and its text) keeps its first value.
  Qarn::Qlm::ItemKeyTagSet set;
  const bp::list items(bp::handle<>(PyDict_Items(tags.ptr())));
  const Py_ssize_t count = PyList_GET_SIZE(items.ptr());
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* item = PyList_GET_ITEM(items.ptr(), i);
    const bp::object id(bp::handle<>(bp::borrowed(PyTuple_GET_ITEM(item, 0))));
    const bp::object text(bp::handle<>(bp::borrowed(PyTuple_GET_ITEM(item, 1))));
    set.Add(ExtractGuid(VELRUN_TAG(6), id), ToAsciiString(VELRUN_TAG(7), text));
  }
  return set.MakeKey(key.GetLocalId(), key.GetTypeId());
}

constexpr Common::LineTag kInitTag = VELRUN_TAG(8);

struct ItemKeyArguments : ValueClassArguments {
  ItemKeyArguments() : ValueClassArguments("ItemKey") {}
};

std::shared_ptr<ItemKey> MakeItemKey(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return ConstructValue<ItemKeyArguments>(
      kInitTag, args, nargs, kwnames,
      [](const Por::View::Unit& unit, RuntimeHolder&) {
        return std::make_shared<ItemKey>(Qarn::Qlm::KeyFromUnit(unit, AsciiCheck(VELRUN_TAG(21))));
      },
      [](const bp::object& value) { return std::make_shared<ItemKey>(ExtractItemKey(VELRUN_TAG(9), value)); });
}

bp::object LocalId(const ItemKey& self) { return FromWString(self.GetKey().GetLocalId()); }
bp::object TypeId(const ItemKey& self) {
  return FromAsciiString(CheckAscii(VELRUN_TAG(22), self.GetKey().GetTypeId()));
}

bp::object Tags(const ItemKey& self) {
  bp::dict tags;
  for (const auto& [id, value] : TagsOf(self.GetKey())) {
    tags[GuidToPython(id)] = FromAsciiString(CheckAscii(VELRUN_TAG(23), value));
  }
  return bp::object(bp::handle<>(PyDictProxy_New(tags.ptr())));
}

int64_t Hash(const ItemKey& self) { return self.GetHash(); }

bool Eq(const ItemKey& self, const bp::object& other) {
  if (IsNone(other.ptr())) return false;
  return self.GetKey() == ExtractItemKey(VELRUN_TAG(10), other);
}
bool Ne(const ItemKey& self, const bp::object& other) {
  if (IsNone(other.ptr())) return true;
  return self.GetKey() != ExtractItemKey(VELRUN_TAG(11), other);
}
bool Lt(const ItemKey& self, const bp::object& other) { return self.GetKey() < ExtractItemKey(VELRUN_TAG(12), other); }
bool Le(const ItemKey& self, const bp::object& other) { return self.GetKey() <= ExtractItemKey(VELRUN_TAG(13), other); }
bool Gt(const ItemKey& self, const bp::object& other) { return self.GetKey() > ExtractItemKey(VELRUN_TAG(14), other); }
bool Ge(const ItemKey& self, const bp::object& other) { return self.GetKey() >= ExtractItemKey(VELRUN_TAG(15), other); }

bp::object Assemble(const ItemKey& self) { return bp::make_tuple(LocalId(self), TypeId(self), Tags(self)); }

bp::object Str(const ItemKey& self) { return FromWString(Qarn::Qlm::FormatText(self.GetKey())); }

bp::object Repr(const ItemKey& self) {
  return FromAsciiString("velrun.qarn.ItemKey(") + bp::object(bp::handle<>(PyObject_Repr(Str(self).ptr()))) +
         FromAsciiString(")");
}

bp::object ToUnit(const ItemKey& self) {
  RuntimeHolder runtime(VELRUN_TAG(16));
  return bp::object(Unit(UnitHandle(Qarn::Qlm::KeyToUnit(self.GetKey(), *runtime.GetUnitFactory()),
                                    UnitMonitorRecord(kAllocItemKeyUnit))));
}

}  // namespace

ItemKey::ItemKey(const Qarn::Qlm::ItemKey& key) : key_(key) {}

Py_hash_t ItemKey::GetHash() const {
  if (hash_ == -1) {
    const Py_hash_t hash = PyObject_Hash(Str(*this).ptr());
    if (hash == -1) bp::throw_error_already_set();
    hash_ = hash;
  }
  return hash_;
}

Common::Guid GetItemKeyDigest(const Qarn::Qlm::ItemKey& key) {
  Common::Md5 md5;
  for (const Common::WChar unit : key.GetLocalId()) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(unit & 0xFF), static_cast<uint8_t>(unit >> 8)};
    md5.Update(bytes, sizeof bytes);
  }
  md5.Update(key.GetTypeId().data(), key.GetTypeId().size());
  for (const auto& [id, value] : TagsOf(key)) {
    uint8_t bytes[16];
    id.ToBytes(bytes);
    md5.Update(bytes, sizeof bytes);
    md5.Update(value.data(), value.size());
  }
  uint8_t digest[Common::Md5::kDigestSize];
  md5.Final(digest);
  return Common::Guid::FromBytes(digest);
}

Qarn::Qlm::ItemKey ExtractItemKey(Common::LineTag tag, const bp::object& value) {
  try {
    if (IsInstanceOfRegistered<ItemKey>(VELRUN_TAG(17), value)) return bp::extract<const ItemKey&>(value)().GetKey();
    if (IsTuple(value.ptr())) return KeyFromTuple(value);
    if (IsText(value.ptr())) {
      return ParseKeyText(VELRUN_TAG(18), value);
    }
    throw MakeUnexpectedTypeError(VELRUN_TAG(19), value);
  } catch (const Common::Error& error) {
    Common::Error invalid = Common::Error::CreateWithText(
        tag, kErrorInvalidArgument, Common::MessageCatalogue::Wide(Common::Msg::PyInvalidArgument));
    invalid.SetCause(error);
    throw invalid;
  }
}

bp::object ItemKeyToPython(const Qarn::Qlm::ItemKey& key) { return bp::object(std::make_shared<ItemKey>(key)); }

void RegisterItemKeyClass() {
  bp::object cls = bp::class_<ItemKey, std::shared_ptr<ItemKey>>(
      "ItemKey", "The key of an item of the item tree: local id, type id and tags.", bp::no_init);
  DefConstructor<&MakeItemKey>(
      cls, {ArgParse::Declared<ItemKeyArguments>().signature.Parameters(),
            "A key from key text, (local_id, type_id[, tags]), a key (value=), a unit (unit=) or flat records (flat=)."});
  DefProperty<Method<&LocalId>>(cls, "local_id", "The local id (a str).");
  DefProperty<Method<&TypeId>>(cls, "type_id", "The type id (a str).");
  DefProperty<Method<&Tags>>(cls, "tags", "A read-only mapping from tag id (a Guid) to value (a str).");
  DefMethod<Method<&Hash>>(cls, "__hash__", {"", "hash(str(self)): a key and its key text are one dict key."});
  DefMethod<Method<&Lt>>(cls, "__lt__", {"value, /", "Whether this key comes before value (a key value)."});
  DefMethod<Method<&Le>>(cls, "__le__", {"value, /", "Whether this key does not come after value."});
  DefMethod<Method<&Eq>>(cls, "__eq__", {"value, /", "Whether value is this key (False for None; raises for a non-key)."});
  DefMethod<Method<&Ne>>(cls, "__ne__", {"value, /", "Whether value is another key (True for None)."});
  DefMethod<Method<&Gt>>(cls, "__gt__", {"value, /", "Whether this key comes after value."});
  DefMethod<Method<&Ge>>(cls, "__ge__", {"value, /", "Whether this key does not come before value."});
  DefMethod<Method<&Assemble>>(cls, "assemble", {"", "The tuple (local_id, type_id, tags)."});
  DefMethod<Method<&Str>>(cls, "__str__", {"", "The key text: ('local','type') or ('local','type',{'GUID':'value'})."});
  DefMethod<Method<&Repr>>(cls, "__repr__", {"", "velrun.qarn.ItemKey(key text)."});
  DefMethod<Method<&ToUnit>>(cls, "to_unit", {"", "The key's unit form (a new Unit)."});
}

}  // namespace PyBind
