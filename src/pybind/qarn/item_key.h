// velrun.qarn.ItemKey: a script's item key. Immutable; its hash is folded once from the key digest,
// the MD5 of the key that also names the key in the queue messages of the item tree.
#ifndef VELRUN_PYBIND_QARN_ITEM_KEY_H_
#define VELRUN_PYBIND_QARN_ITEM_KEY_H_

#include <cstdint>

#include <boost/python/object.hpp>

#include "common/guid.h"
#include "common/line_tag.h"
#include "qarn/qlm/item_key.h"

namespace PyBind {

class ItemKey {
 public:
  explicit ItemKey(const Qarn::Qlm::ItemKey& key);

  const Qarn::Qlm::ItemKey& GetKey() const { return key_; }
  int32_t GetHash() const { return hash_; }

 private:
  Qarn::Qlm::ItemKey key_;
  int32_t hash_;
};

// MD5 over the local id (UTF-16LE units), the type id bytes, then per tag in GUID order the GUID's
// 16 bytes in storage order and the decoded value; the 16 bytes read as a GUID.
Common::Guid GetItemKeyDigest(const Qarn::Qlm::ItemKey& key);

// A key from a script's value: an ItemKey, a tuple (key text; local id and type id; the two and
// None or a dict of tags {Guid or GUID text: value}, the first value of an id kept), or key text
// as str or bytes. Any failure is 0x01FA0004 at `tag` with the failure as its cause. Needs the
// interpreter lock.
Qarn::Qlm::ItemKey ExtractItemKey(Common::LineTag tag, const boost::python::object& value);

// A new Python ItemKey.
boost::python::object ItemKeyToPython(const Qarn::Qlm::ItemKey& key);

// Defines ItemKey in the current scope.
void RegisterItemKeyClass();

}  // namespace PyBind

#endif  // VELRUN_PYBIND_QARN_ITEM_KEY_H_
