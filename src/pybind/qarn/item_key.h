// velrun.qarn.ItemKey: a script's item key. Immutable; it hashes as its key text, computed once.
#ifndef VELRUN_PYBIND_QARN_ITEM_KEY_H_
#define VELRUN_PYBIND_QARN_ITEM_KEY_H_

#include <Python.h>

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
  // hash(str(key)), computed at the first call: a key equals its key text, so the two find each
  // other in a dict or a set. Needs the interpreter lock.
  Py_hash_t GetHash() const;

 private:
  Qarn::Qlm::ItemKey key_;
  mutable Py_hash_t hash_ = -1;  // -1: not computed yet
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
