#include "por/util/search.h"

#include "por/module_error.h"
#include "por/util/copy_unit.h"
#include "por/util/paths.h"
#include "por/util/value_access.h"
#include "por/value_type_index.h"
#include "por/visitors.h"

namespace Por {
namespace Util {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("por/util/search.cpp");

// One pass of the deepening search: offers the units at depth `limit` to the predicate. With a
// path, it holds the property steps down to the unit being offered (elements add none).
class SearchPass {
 public:
  SearchPass(ItemProcessor<const View::Unit>& predicate, int limit, Common::WString* path)
      : predicate_(predicate), limit_(limit), path_(path) {}

  // True when the predicate matched.
  bool Visit(const View::Unit& unit, int depth) {
    if (depth == limit_) {
      if (predicate_.Process(unit)) return true;
      if (!deeper_) {
        int type = GetValueTypeIndex(unit);
        deeper_ = type == Type::kComposite || type == Type::kArray;
      }
      return false;
    }
    bool matched = false;
    auto into_property = MakeProcessor<const View::Property>([&](const View::Property& property) {
      const size_t length = path_ != nullptr ? path_->size() : 0;
      if (path_ != nullptr) AppendPathSegmentInPlace(*path_, property.GetName());
      matched = Visit(property.GetUnit(), depth + 1);
      if (path_ != nullptr && !matched) path_->resize(length);
      return matched;
    });
    auto into_element =
        MakeProcessor<const View::Unit>([&](const View::Unit& element) { return matched = Visit(element, depth + 1); });
    WithComposite(unit, [&](const View::CompositeValue& composite) { composite.ForEach(into_property); }) ||
        WithArray(unit, [&](const View::ArrayValue& array) { array.ForEach(into_element); });
    return matched;
  }

  // Whether some unit at the limit has a layer below it.
  bool HasDeeper() const { return deeper_; }

 private:
  ItemProcessor<const View::Unit>& predicate_;
  int limit_;
  Common::WString* path_;
  bool deeper_ = false;
};

// True when the predicate matched; `path` (when given) then holds the path of the match.
bool Search(const View::Unit& root, ItemProcessor<const View::Unit>& predicate, Common::WString* path) {
  for (int limit = 0;; ++limit) {
    SearchPass pass(predicate, limit, path);
    if (pass.Visit(root, 0)) return true;
    if (!pass.HasDeeper()) return false;
  }
}

}  // namespace

void SearchUnit(const View::Unit& root, ItemProcessor<const View::Unit>& predicate) { Search(root, predicate, nullptr); }

Common::WString FindPathByLevels(const View::Unit& root, ItemProcessor<const View::Unit>& predicate) {
  Common::WString path;
  if (!Search(root, predicate, &path)) path.clear();
  return path;
}

Construction::Unit* FollowFirstProperties(Construction::Unit& unit) {
  Construction::Unit* current = &unit;
  for (;;) {
    Construction::CompositeValue* composite = FindConstructionCompositeValue(*current);
    if (composite == nullptr) return current;
    Construction::Unit* next = nullptr;
    auto first = MakeProcessor<Construction::Property>([&](Construction::Property& property) {
      next = &property.GetUnit();
      return true;
    });
    composite->ForEach(first);
    if (next == nullptr) return current;
    current = next;
  }
}

LazyUnitCopy LazyUnitCopy::Required(const View::Unit* source) {
  if (source == nullptr) throw Common::Error::Create(VELRUN_TAG(1), ErrorCode::kNullSearchRoot);
  return LazyUnitCopy(source);
}

std::shared_ptr<Construction::Unit> LazyUnitCopy::GetCopy(Construction::UnitFactory& factory) {
  if (source_ == nullptr) return nullptr;
  if (copy_ == nullptr) copy_ = std::shared_ptr<Construction::Unit>(CopyUnit(*source_, factory));
  return copy_;
}

}  // namespace Util
}  // namespace Por
