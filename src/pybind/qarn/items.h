// velrun.qarn.ItemType, Item and ItemUrl: the item types and items of the item tree as script
// values, and an item's human-readable URL. Types and items are immutable and shared with the
// results and queue messages they came from.
#ifndef VELRUN_PYBIND_QARN_ITEMS_H_
#define VELRUN_PYBIND_QARN_ITEMS_H_

#include <memory>

#include <boost/python/object.hpp>

#include "common/line_tag.h"
#include "common/types.h"
#include "qarn/qlm/item.h"

namespace PyBind {

class ItemType {
 public:
  explicit ItemType(std::shared_ptr<const Qarn::Qlm::ItemType> type) : type_(std::move(type)) {}
  const Qarn::Qlm::ItemType& Get() const { return *type_; }
  const std::shared_ptr<const Qarn::Qlm::ItemType>& GetShared() const { return type_; }

 private:
  std::shared_ptr<const Qarn::Qlm::ItemType> type_;  // never null
};

class Item {
 public:
  explicit Item(std::shared_ptr<const Qarn::Qlm::Item> item) : item_(std::move(item)) {}
  const Qarn::Qlm::Item& Get() const { return *item_; }
  const std::shared_ptr<const Qarn::Qlm::Item>& GetShared() const { return item_; }

 private:
  std::shared_ptr<const Qarn::Qlm::Item> item_;  // never null
};

struct ItemUrl {
  Common::WString protocol;
  Common::WString path;
};

// A type from an ItemType (shared) or a dict {"type_id" (required), "parents" (any iterable of
// texts), "extensions" (a unit value)}; other entries are ignored. Failures: 0x01FA0004 at `tag`
// over the cause. Needs the interpreter lock.
std::shared_ptr<const Qarn::Qlm::ItemType> ExtractItemType(Common::LineTag tag, const boost::python::object& value);
// An item from an Item (shared) or a dict {"key" (required), "name", "display_name", "parents"
// (any iterable of key values), "attributes"}; as ExtractItemType otherwise.
std::shared_ptr<const Qarn::Qlm::Item> ExtractItem(Common::LineTag tag, const boost::python::object& value);

// The text forms of __str__: one labelled line per field, labels padded to 22 characters. Need the
// runtime (the unit texts) and the interpreter lock.
Common::WString FormatItemTypeText(const Qarn::Qlm::ItemType& type);
Common::WString FormatItemText(const Qarn::Qlm::Item& item);

// New Python objects.
boost::python::object ItemTypeToPython(std::shared_ptr<const Qarn::Qlm::ItemType> type);
boost::python::object ItemToPython(std::shared_ptr<const Qarn::Qlm::Item> item);
boost::python::object ItemUrlToPython(const Common::WString& protocol, const Common::WString& path);
// Whether `value` is an ItemUrl (or subclass instance), and its value.
bool IsItemUrlObject(Common::LineTag tag, const boost::python::object& value);
const ItemUrl& GetItemUrl(const boost::python::object& value);

// Define the classes in the current scope.
void RegisterItemTypeClass();
void RegisterItemClass();
void RegisterItemUrlClass();

}  // namespace PyBind

#endif  // VELRUN_PYBIND_QARN_ITEMS_H_
