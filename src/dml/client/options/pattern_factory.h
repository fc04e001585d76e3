// Unit match patterns: a core's pattern factory turns the pattern unit of a request into an object
// pattern, and the stores test objects with it. The built-in factory matches by similarity
// (Por::Util::MatchesPattern), or by key when the pattern itself carries "ObjectID".
#ifndef VELRUN_DML_CLIENT_OPTIONS_PATTERN_FACTORY_H_
#define VELRUN_DML_CLIENT_OPTIONS_PATTERN_FACTORY_H_

#include <memory>
#include <optional>
#include <vector>

#include "common/types.h"
#include "dml/client/options/key_lookups.h"
#include "por/view.h"

namespace Dml {

class ObjectPattern : public Common::NonCopyable {
 public:
  // Which objects match whatever they hold, so that a store may count or select them without
  // testing each one: every object, every composite, or (kTested) only those Matches accepts.
  enum class Coverage { kTested, kEveryObject, kEveryComposite };

  virtual bool Matches(const Por::View::Unit& object) const = 0;
  virtual Coverage GetCoverage() const { return Coverage::kTested; }
  // Values every object it matches holds at a key's path (see key_lookups.h), pointing into the
  // pattern: a store may test only the objects its index finds there. None by default.
  virtual std::vector<KeyLookup> GetKeyLookups() const { return {}; }
  // The same for plain values (FindValueLookups). None by default.
  virtual std::vector<KeyLookup> GetValueLookups() const { return {}; }
  // Look-ups whose union holds every object it matches (FindAlternativeLookups). None by default.
  virtual std::optional<std::vector<KeyLookup>> GetAlternativeLookups() const { return std::nullopt; }
};

class PatternFactory : public Common::NonCopyable {
 public:
  virtual std::unique_ptr<ObjectPattern> Create(const std::shared_ptr<const Por::View::Unit>& pattern) const = 0;
};

// A new built-in factory. It has no state: one may serve any number of stores and threads.
std::unique_ptr<PatternFactory> NewPatternFactory();

}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_OPTIONS_PATTERN_FACTORY_H_
