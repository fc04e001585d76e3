// Choosing a core: a Dml::CoreMatcher says whether a core record is the one a request wants; the
// Make* functions build the matchers the core-selecting dispatchers use (by core id, by the type
// of a key unit, by the object or pattern of a request).
#ifndef VELRUN_DML_SERVER_CORE_MATCHERS_H_
#define VELRUN_DML_SERVER_CORE_MATCHERS_H_

#include <cstdint>
#include <memory>

#include "common/types.h"
#include "dml/server/core_record.h"
#include "por/view.h"

namespace Dml {

// Immutable once made; usable from any thread.
class CoreMatcher : public Common::NonCopyable {
 public:
  virtual ~CoreMatcher() = default;
  virtual bool Matches(const std::shared_ptr<CoreRecord>& record) const = 0;
};

namespace ViewSpecMatching {
// Tests one identification pattern against the unit of a request.
class SingleSpecMatcher {
 public:
  virtual ~SingleSpecMatcher() = default;
  // False for an empty pattern.
  virtual bool MatchesSpec(const Por::View::Unit* pattern) const = 0;
};
}  // namespace ViewSpecMatching

namespace Detail {

class Rejector : public CoreMatcher {
 public:
  bool Matches(const std::shared_ptr<CoreRecord>&) const override { return false; }
};

class CoreByIDMatcher : public CoreMatcher {
 public:
  explicit CoreByIDMatcher(uint32_t id) : id_(id) {}
  bool Matches(const std::shared_ptr<CoreRecord>& record) const override;

 private:
  const uint32_t id_;
};

// A core one of whose identifications names the class (exact, case-sensitive).
class CoreByClassIDMatcher : public CoreMatcher {
 public:
  explicit CoreByClassIDMatcher(Common::WString class_id) : class_id_(std::move(class_id)) {}
  bool Matches(const std::shared_ptr<CoreRecord>& record) const override;

 private:
  const Common::WString class_id_;
};

// A core one of whose identification patterns the unit matches. The unit is borrowed: the caller
// keeps it alive while the matcher is used.
class CoreByPatternMatcher : public CoreMatcher {
 public:
  explicit CoreByPatternMatcher(const Por::View::Unit* unit) : unit_(unit) {}
  bool Matches(const std::shared_ptr<CoreRecord>& record) const override;
  bool MatchesSpec(const Por::View::Unit* pattern) const;

 private:
  const Por::View::Unit* const unit_;
};

// As CoreByPatternMatcher over the caller's unit pointer, which may be empty (matches nothing).
class CoreBySpecMatcher : public ViewSpecMatching::SingleSpecMatcher, public CoreMatcher {
 public:
  explicit CoreBySpecMatcher(const std::shared_ptr<const Por::View::Unit>& unit) : unit_(unit) {}
  bool Matches(const std::shared_ptr<CoreRecord>& record) const override;
  bool MatchesSpec(const Por::View::Unit* pattern) const override;

 private:
  const std::shared_ptr<const Por::View::Unit>& unit_;
};

}  // namespace Detail

std::shared_ptr<CoreMatcher> MakeMatcherById(uint32_t core_id);
// By the unit's "Type" trait: none rejects every core; a composite value matches it as a unit
// against the identification patterns; any other value is a class id (not a string: the empty
// text). Two "Type" traits throw the unit model's error.
std::shared_ptr<CoreMatcher> MakeMatcherByType(const Por::View::Unit& unit);
// An empty pointer rejects every core; a unit with a key trait goes by type; any other unit is
// matched against the identification patterns. `unit` must outlive the matcher.
std::shared_ptr<CoreMatcher> MakeMatcherForObject(const std::shared_ptr<const Por::View::Unit>& unit);

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_CORE_MATCHERS_H_
