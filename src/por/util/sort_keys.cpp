#include "por/util/sort_keys.h"

#include <string>

#include "por/util/paths.h"
#include "por/util/search.h"
#include "por/util/unit_compare.h"
#include "por/visitors.h"

namespace Por {
namespace Util {
namespace {

// Appends to `path` the steps from `unit` down to `target` (found by address), depth first.
bool PathTo(const View::Unit& unit, const View::Unit* target, Common::WString& path) {
  if (&unit == target) return true;
  struct Reader final : View::NullVisitor {
    Reader(const View::Unit* target, Common::WString& path) : target(target), path(path), length(path.size()) {}
    void VisitComposite(const View::CompositeValue& composite) override {
      auto each = MakeProcessor<const View::Property>([&](const View::Property& property) {
        AppendPathSegmentInPlace(path, property.GetName());
        if ((found = PathTo(property.GetUnit(), target, path))) return true;
        path.resize(length);
        return false;
      });
      composite.ForEach(each);
    }
    void VisitArray(const View::ArrayValue& array) override {
      uint32_t index = 0;
      auto each = MakeProcessor<const View::Unit>([&](const View::Unit& element) {
        path.push_back(u'.');
        path.append(Common::WidenBytes(std::to_string(index++)));
        if ((found = PathTo(element, target, path))) return true;
        path.resize(length);
        return false;
      });
      array.ForEach(each);
    }
    const View::Unit* target;
    Common::WString& path;
    size_t length;
    bool found = false;
  } reader(target, path);
  unit.Accept(reader);
  return reader.found;
}

template <class Key>
int CompareBy(const View::Unit& a, const View::Unit& b, const std::vector<Key>& keys) {
  for (const SortKey& key : keys) {
    const View::Unit* left = FindUnitAlongPath(key.path, a);
    const View::Unit* right = FindUnitAlongPath(key.path, b);
    int result = 0;
    if (left != nullptr && right != nullptr) {
      result = CompareForRange(*left, *right);
    } else if (left != nullptr) {
      result = 1;
    } else if (right != nullptr) {
      result = -1;
    }
    if (key.descending) result = -result;
    if (result != 0) return result;
  }
  return 0;
}

}  // namespace

int CompareByKeys(const View::Unit& a, const View::Unit& b, const std::vector<SortKey>& keys) {
  return CompareBy(a, b, keys);
}

int CompareByKeys(const View::Unit& a, const View::Unit& b, const std::vector<SortingSpec>& keys) {
  return CompareBy(a, b, keys);
}

bool SortKeyLess(const std::shared_ptr<const View::Unit>& a, const std::shared_ptr<const View::Unit>& b,
                 const std::vector<SortKey>& keys) {
  if (a == nullptr) return b != nullptr;
  if (b == nullptr) return false;
  return CompareByKeys(*a, *b, keys) < 0;
}

Common::WString FindUnitPath(const View::Unit& root, ItemProcessor<const View::Unit>& predicate) {
  const View::Unit* match = nullptr;
  auto recording = MakeProcessor<const View::Unit>([&](const View::Unit& unit) {
    if (!predicate.Process(unit)) return false;
    match = &unit;
    return true;
  });
  SearchUnit(root, recording);
  Common::WString path;
  if (match != nullptr && match != &root && !PathTo(root, match, path)) path.clear();
  return path;
}

}  // namespace Util
}  // namespace Por
