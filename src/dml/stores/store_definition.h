// Store definitions of composite stores: one text per component store, made of "&"-separated
// name=value parameters,
//
//   StoreName=History&StorePattern=Composite()...End()&StoreRegistryConfiguration=Discrete(.State)
//   Feature=SplitHistory
//
// parsed into the component's name, the pattern of the objects that belong to it (unit
// construction text) and the configuration of the match registry that indexes what it holds. The
// feature "SplitHistory" stands for the definition of the "History" store of finished activities.
#ifndef VELRUN_DML_STORES_STORE_DEFINITION_H_
#define VELRUN_DML_STORES_STORE_DEFINITION_H_

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/types.h"
#include "dml/stores/object_store.h"
#include "por/match/registry.h"
#include "por/unit_factory.h"
#include "por/util/construction_text.h"

namespace Dml {

// One parsed definition. The name keeps the low byte of each character, up to the first character
// whose low byte is zero.
class StoreDefinition {
 public:
  StoreDefinition() = default;
  StoreDefinition(std::string name, Common::WString pattern, Common::WString registry_configuration)
      : name_(std::move(name)), pattern_(std::move(pattern)), registry_configuration_(std::move(registry_configuration)) {}

  const std::string& GetName() const { return name_; }
  const Common::WString& GetPatternText() const { return pattern_; }
  const Common::WString& GetRegistryConfiguration() const { return registry_configuration_; }

  // A new unit of the pattern text, built with `factory`; empty for a text that builds no unit
  // (such as the empty text), which admits every object. Errors of the construction text pass.
  ObjectPtr GetPattern(Por::Construction::UnitFactory& factory) const;
  // A new, empty registry of the configuration; a malformed configuration throws 0xFA0001.
  std::shared_ptr<Por::Match::Registry> CreateRegistry() const;

 private:
  std::string name_;
  Common::WString pattern_;
  Common::WString registry_configuration_;
};

// The byte source of a text held in memory: the low byte of each character, up to the first
// character whose low byte is zero (U+00E9 gives 0xE9, U+0100 ends the text). This is no UTF-8.
class InMemoryDataReader final : public Utils::DataReader {
 public:
  explicit InMemoryDataReader(Common::WString text) : text_(std::move(text)) {}
  void Read(std::vector<char>& bytes) override;

 private:
  const Common::WString text_;
};

using DefinitionParameters = std::map<Common::WString, Common::WString>;

// Parses a definition text; never fails on its content: unknown parameters are ignored, missing
// ones are empty, and so is an unknown feature.
StoreDefinition ParseStoreDefinition(const Common::WString& text);
// The parameters of a text: of pieces that name one parameter, the one sorting first wins.
DefinitionParameters ParseDefinitionParameters(const Common::WString& text);
// The distinct pieces of a text between separators, sorted by code unit.
std::set<Common::WString> SplitDistinct(const Common::WString& text, const Common::WString& separator);
// The name before the first "=" and the value after it; a piece without "=" is a name with an
// empty value.
std::pair<Common::WString, Common::WString> SplitParameter(const Common::WString& piece);
// "SplitHistory" (exactly) replaces the three values by the preset's; any other feature changes
// nothing.
void ApplyStoreFeature(const Common::WString& feature, Common::WString& name, Common::WString& pattern,
                       Common::WString& registry_configuration);

}  // namespace Dml

#endif  // VELRUN_DML_STORES_STORE_DEFINITION_H_
