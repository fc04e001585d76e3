#include "por/util/construction_keywords.h"

namespace Por {
namespace Util {

ConstructionDynamicContext& ConstructionDynamicContext::Instance() {
  static ConstructionDynamicContext* const instance = new ConstructionDynamicContext();
  return *instance;
}

void ConstructionDynamicContext::Register(const Common::WString& keyword, ConstructionKeyword function) {
  std::lock_guard<std::mutex> lock(mutex_);
  keywords_[keyword] = function;
}

ConstructionKeyword ConstructionDynamicContext::Find(const Common::WString& keyword) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = keywords_.find(keyword);
  return it != keywords_.end() ? it->second : nullptr;
}

}  // namespace Util
}  // namespace Por
