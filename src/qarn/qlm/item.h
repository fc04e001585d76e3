// Item types and items: what the item tree is made of. An item type names a kind of item (its id,
// the types it counts as, free-form extension settings); an item is one node (its key, its name as
// a path element below its parents, its display name, free-form attributes, the keys of its
// parents). Both are immutable once built and may be shared between threads; their units are
// shared read-only.
//
// An item may stand for an error met while the tree was computed (an error item): its attributes
// hold the error as "ErrorItemInfo", or its type id is "zoq::smb::data_required" (access denied).
#ifndef VELRUN_QARN_QLM_ITEM_H_
#define VELRUN_QARN_QLM_ITEM_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "por/construction.h"
#include "qarn/qlm/item_key.h"

namespace Qarn {
namespace Qlm {

using UnitPtr = std::shared_ptr<const Por::View::Unit>;

// The attribute that carries the error of an error item, and the type whose items are error items
// without it.
extern const char kErrorItemInfoAttribute[];   // "ErrorItemInfo"
extern const char kDataRequiredTypeId[];       // "zoq::smb::data_required"

class ItemType : public Common::NonCopyable {
 public:
  // `parent_types` in the order given; `extensions` may be null.
  ItemType(std::string type_id, std::vector<std::string> parent_types,
           std::unique_ptr<Por::Construction::Unit> extensions);

  const std::string& GetTypeId() const { return type_id_; }
  const std::vector<std::string>& GetParentTypes() const { return parent_types_; }
  // Null without extensions.
  const UnitPtr& GetExtensions() const { return extensions_; }
  // Whether `type_id` is listed among the parent types (a type's own id is not implied).
  bool HasParentType(const std::string& type_id) const;

 private:
  const std::string type_id_;
  const std::vector<std::string> parent_types_;
  const UnitPtr extensions_;
};

class Item : public Common::NonCopyable {
 public:
  virtual ItemKey GetKey() const = 0;
  // The path element: the name under which the item stands below its parents.
  virtual Common::WString GetName() const = 0;
  virtual Common::WString GetDisplayName() const = 0;
  // Null without attributes.
  virtual UnitPtr GetAttributes() const = 0;
  virtual std::vector<ItemKey> GetParents() const = 0;
  virtual std::unique_ptr<Item> Clone() const = 0;
};

class ReadOnlyItem final : public Item {
 public:
  // `attributes` may be null.
  ReadOnlyItem(ItemKey key, Common::WString name, std::vector<ItemKey> parents, Common::WString display_name,
               std::unique_ptr<Por::Construction::Unit> attributes);
  // Copies every member and shares the attributes unit.
  ReadOnlyItem(const ReadOnlyItem& other);

  ItemKey GetKey() const override { return key_; }
  Common::WString GetName() const override { return name_; }
  Common::WString GetDisplayName() const override { return display_name_; }
  UnitPtr GetAttributes() const override { return attributes_; }
  std::vector<ItemKey> GetParents() const override { return parents_; }
  std::unique_ptr<Item> Clone() const override;

 private:
  const ItemKey key_;
  const Common::WString name_;
  const std::vector<ItemKey> parents_;
  const Common::WString display_name_;
  const UnitPtr attributes_;
};

// The error of an error item; empty for any other item.
using ItemErrorInfo = std::optional<Common::Error>;

// An "ErrorItemInfo" attribute holding an Error value gives that error; otherwise an item of type
// "zoq::smb::data_required" gives 0x00040014 "Access to the file is denied.". Attributes that are
// not a composite throw the unit model's type mismatch (0xFA000A).
ItemErrorInfo GetItemErrorInfo(const Item& item);
// Throws 0x014B002C "QLM: Computing has been aborted on the error item." at `tag`, caused by the
// item's error, when the item is an error item.
void ThrowIfErrorItem(Common::LineTag tag, const Item& item);

}  // namespace Qlm
}  // namespace Qarn

#endif  // VELRUN_QARN_QLM_ITEM_H_
