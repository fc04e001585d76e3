// Qarn::Qlm::ItemKey: the name of one node of the item tree. A key is the identity of the object
// within its type (the local id, UTF-16), the id of its item type (narrow) and a set of tags, each a
// GUID with a narrow value, that qualify the key (the projection under which the item was read, for
// example).
//
// The tags are kept in one string of entries "#" GUID-text "{" value "}", in ascending order of the
// upper-case GUID text, one entry per id; "#", "{" and "}" inside a value are written twice. Only
// the operations here produce that string, so keys with the same tags have identical strings, and
// equality and order compare the three members as they stand: type id by bytes, then local id by
// UTF-16 unit, then the tags string (a key without tags first).
//
// Keys are values: concurrent readers of one key are safe, a writer needs it alone.
#ifndef VELRUN_QARN_QLM_ITEM_KEY_H_
#define VELRUN_QARN_QLM_ITEM_KEY_H_

#include <functional>
#include <map>
#include <string>
#include <tuple>

#include "common/guid.h"
#include "common/types.h"

namespace Qarn {
namespace Qlm {

// The projection of the global tree under which an item was obtained.
extern const Common::Guid ProjectionTagId;  // 4B2A7A93-A44F-4155-BDE3-A023C57C9431
// Only its presence counts: a key that carries it gets no description of its own type.
extern const Common::Guid MarkerTagId;  // 0B781614-5AED-4A10-9B79-0A607CB7EEAE

struct ItemKeyTag {
  ItemKeyTag() = default;
  ItemKeyTag(const Common::Guid& id, std::string value) : id(id), value(std::move(value)) {}

  Common::Guid id;
  std::string value;  // decoded
};

// Receives the tags of a key one at a time; returning true stops the enumeration.
class ItemKeyTagConsumer : public Common::NonCopyable {
 public:
  virtual bool OnTag(const ItemKeyTag& tag) = 0;
};

class ItemKey {
 public:
  ItemKey() = default;
  ItemKey(Common::WString local_id, std::string type_id)
      : local_id_(std::move(local_id)), type_id_(std::move(type_id)) {}

  const Common::WString& GetLocalId() const { return local_id_; }
  const std::string& GetTypeId() const { return type_id_; }
  // The tags in their stored form; empty without tags.
  const std::string& GetTagString() const { return tags_; }
  bool HasTags() const { return !tags_.empty(); }

  // True and the tag when the key has one with that id; false, `tag` untouched, otherwise.
  bool GetTag(const Common::Guid& id, ItemKeyTag& tag) const;
  // Inserts the tag at its place; false, changing nothing, when the id is present already. An empty
  // value is stored.
  bool AddTag(const ItemKeyTag& tag);
  // False when there is no tag with that id.
  bool RemoveTag(const Common::Guid& id);
  // Every tag in stored order, decoded, until the consumer returns true.
  void EnumerateTags(ItemKeyTagConsumer& consumer) const;

  friend bool operator==(const ItemKey& a, const ItemKey& b) {
    return a.type_id_ == b.type_id_ && a.local_id_ == b.local_id_ && a.tags_ == b.tags_;
  }
  friend bool operator!=(const ItemKey& a, const ItemKey& b) { return !(a == b); }
  friend bool operator<(const ItemKey& a, const ItemKey& b) {
    return std::tie(a.type_id_, a.local_id_, a.tags_) < std::tie(b.type_id_, b.local_id_, b.tags_);
  }
  friend bool operator>(const ItemKey& a, const ItemKey& b) { return b < a; }
  friend bool operator<=(const ItemKey& a, const ItemKey& b) { return !(b < a); }
  friend bool operator>=(const ItemKey& a, const ItemKey& b) { return !(a < b); }

 private:
  friend class ItemKeyTagSet;

  Common::WString local_id_;
  std::string type_id_;
  std::string tags_;
};

// Gathers many tags and makes a key with all of them in one pass (readers of outside input, where
// adding tags one by one would cost the square of their number). Entries are keyed by GUID text.
class ItemKeyTagSet {
 public:
  // The first value of an id stays.
  void Add(const Common::Guid& id, std::string value);
  // The last value of an id wins.
  void Set(const Common::Guid& id, std::string value);
  ItemKey MakeKey(Common::WString local_id, std::string type_id) const;

 private:
  std::map<std::string, std::string> entries_;
};

// Helpers that return a new key and leave the given one unchanged.
bool GetTagValue(const ItemKey& key, const Common::Guid& id, std::string& value);
// An empty value gives an unchanged copy (also when the key has a tag of that id); any other value
// replaces the tag of that id.
ItemKey WithTag(const ItemKey& key, const Common::Guid& id, const std::string& value);
ItemKey WithoutTag(const ItemKey& key, const Common::Guid& id);
bool GetProjection(const ItemKey& key, std::string& projection);
ItemKey WithProjection(const ItemKey& key, const std::string& projection);
ItemKey WithoutProjection(const ItemKey& key);
bool HasMarkerTag(const ItemKey& key);

// The upper-case 36-character form of a tag id, and its strict reading (hexadecimal digits of either
// case, dashes at their places, nothing more).
std::string TagIdText(const Common::Guid& id);
bool ParseTagIdText(const std::string& text, Common::Guid& id);

// Wide text narrowed to the low 8 bits of every UTF-16 unit, zero bytes included: the item model's
// reading of wide text into its narrow texts (Common::WidenBytes is the way back).
std::string NarrowText(Common::WStringView text);

// Called by the readers of outside input (key text, key units) with each wide text they are about to
// narrow (type id, tag values); it may throw to refuse the text before any unit is cut to its low byte.
using NarrowedTextCheck = std::function<void(Common::WStringView text)>;

}  // namespace Qlm
}  // namespace Qarn

#endif  // VELRUN_QARN_QLM_ITEM_KEY_H_
