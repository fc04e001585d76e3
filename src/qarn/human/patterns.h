// Patterns and formats of the URL layer: a type resolver tells whether an item type serves a
// protocol; an item pattern consumes a path over successive items (each matched by its names); a
// format writes an item or an item type as a path element or protocol. The factory makes them.
// Route types rank the items of a route: negative ones keep an item out of every path.
#ifndef VELRUN_QARN_HUMAN_PATTERNS_H_
#define VELRUN_QARN_HUMAN_PATTERNS_H_

#include <memory>
#include <vector>

#include "qarn/human/path_text.h"
#include "qarn/qlm/item.h"

namespace Qarn {
namespace Human {

class TypeResolvePattern : public Common::NonCopyable {
 public:
  // Whether the protocol is one of the type's "AlternativeNames" (exactly; the type id is not
  // compared).
  virtual bool Matches(const Qlm::ItemType& type) const = 0;
};

// Made for one path text; consumes it over successive items. A failed Match has not moved on.
class ItemResolvePattern : public Common::NonCopyable {
 public:
  virtual bool Match(const Qlm::Item& item) = 0;
  virtual bool IsComplete() const = 0;
  // The names the next Match may take: the element at the cursor and, before the first, the whole
  // text (PathElementsMatcher::NextNames).
  virtual std::vector<Common::WString> NextNames() const = 0;
};

class TypeFormat : public Common::NonCopyable {
 public:
  // The first "AlternativeNames" entry, else the type id.
  virtual Common::WString Format(const Qlm::ItemType& type) const = 0;
};

class ItemFormat : public Common::NonCopyable {
 public:
  virtual Common::WString Format(const Qlm::Item& item) const = 0;
};

class Factory : public Common::NonCopyable {
 public:
  virtual std::unique_ptr<TypeResolvePattern> CreateTypeResolver(const Common::WString& protocol) const = 0;
  // By display name first, then the alternative names; or by the alternative names, else the name.
  virtual std::unique_ptr<ItemResolvePattern> CreateItemPattern(std::shared_ptr<const ParsedPath> path,
                                                                bool match_by_display_name) const = 0;
  std::unique_ptr<ItemResolvePattern> CreateItemPattern(const Common::WString& path, bool match_by_display_name) const {
    return CreateItemPattern(std::make_shared<const ParsedPath>(path), match_by_display_name);
  }
  virtual std::unique_ptr<TypeFormat> CreateTypeFormat() const = 0;
  // The first alternative name unless it has the shape of a GUID, else the display name; or the
  // first alternative name, else the name.
  virtual std::unique_ptr<ItemFormat> CreateItemFormat(bool match_by_display_name) const = 0;
};

class BasicFactory final : public Factory {
 public:
  std::unique_ptr<TypeResolvePattern> CreateTypeResolver(const Common::WString& protocol) const override;
  using Factory::CreateItemPattern;
  std::unique_ptr<ItemResolvePattern> CreateItemPattern(std::shared_ptr<const ParsedPath> path,
                                                        bool match_by_display_name) const override;
  std::unique_ptr<TypeFormat> CreateTypeFormat() const override;
  std::unique_ptr<ItemFormat> CreateItemFormat(bool match_by_display_name) const override;
};

// The smaller of the two when either is negative, else the larger.
int32_t CombineRouteTypes(int32_t accumulated, const Qlm::Item& item);
bool IgnoredByRouteType(const Qlm::Item& item);

}  // namespace Human
}  // namespace Qarn

#endif  // VELRUN_QARN_HUMAN_PATTERNS_H_
