#include "dml/stores/caching_rules.h"

#include "dml/dml_error.h"
#include "por/util/patterns.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/stores/caching_rules.cpp");

const ObjectPtr& CheckedPattern(const ObjectPtr& pattern) {
  if (pattern == nullptr) throw MakeError(VELRUN_TAG(1), ErrorCode::kInvalidArgument, Common::Msg::DmlInvalidArgument);
  return pattern;
}

}  // namespace

StaticCachingRules::StaticCachingRules(uint32_t capacity, ObjectPtr pattern, uint32_t flags)
    : capacity_(capacity),
      pattern_(CheckedPattern(pattern)),
      written_back_((flags & kWrittenBack) != 0),
      released_after_commit_((flags & kReleasedAfterCommit) != 0) {}

bool StaticCachingRules::IsCacheable(const Por::View::Unit& object) const {
  return Por::Util::MatchesPattern(object, *pattern_);
}

}  // namespace Dml
