#include "dml/stores/store_definition.h"

#include "common/token_replacer.h"
#include "common/value_text.h"

namespace Dml {
namespace {

const Common::WString kStoreName = u"StoreName";
const Common::WString kStorePattern = u"StorePattern";
const Common::WString kStoreRegistryConfiguration = u"StoreRegistryConfiguration";
const Common::WString kFeature = u"Feature";

const Common::WString kSplitHistory = u"SplitHistory";
const Common::WString kHistoryName = u"History";
const Common::WString kHistoryPattern =
    u"Composite().Trait('Is').String('Tol::History::Plain::Activity').End().Property('State').DWord(5).End().End()";
const Common::WString kHistoryRegistry = u"Discrete(.State).Composite(.Result)";

// Collects the texts between tokens; the tokens themselves are dropped.
class PieceCollector final : public Core::TokenAnalyzer {
 public:
  void OnBegin() override {}
  void OnToken(const Common::WString&) override {}
  void OnText(const Common::WString& text) override { pieces.insert(text); }
  void OnEnd() override {}

  std::set<Common::WString> pieces;
};

Common::WString Lookup(const DefinitionParameters& parameters, const Common::WString& name) {
  auto found = parameters.find(name);
  return found != parameters.end() ? found->second : Common::WString();
}

}  // namespace

ObjectPtr StoreDefinition::GetPattern(Por::Construction::UnitFactory& factory) const {
  Utils::UnitConstructionFormat format(false);
  InMemoryDataReader reader(pattern_);
  return ObjectPtr(format.Read(reader, factory));
}

std::shared_ptr<Por::Match::Registry> StoreDefinition::CreateRegistry() const {
  return Por::Match::CreateRootRegistry(Por::Match::CreateRegistryFactory(registry_configuration_));
}

void InMemoryDataReader::Read(std::vector<char>& bytes) {
  const std::string narrow = Common::WStringToNarrow(text_);
  bytes.assign(narrow.begin(), narrow.end());
}

std::set<Common::WString> SplitDistinct(const Common::WString& text, const Common::WString& separator) {
  PieceCollector collector;
  Core::AnalyzeTokens(text, Core::TokenSpec::Construct({separator}, Common::WString()), collector);
  return std::move(collector.pieces);
}

std::pair<Common::WString, Common::WString> SplitParameter(const Common::WString& piece) {
  const size_t equals = piece.find(u'=');
  if (equals == Common::WString::npos) return {piece, Common::WString()};
  return {piece.substr(0, equals), piece.substr(equals + 1)};
}

DefinitionParameters ParseDefinitionParameters(const Common::WString& text) {
  DefinitionParameters parameters;
  for (const Common::WString& piece : SplitDistinct(text, u"&")) parameters.insert(SplitParameter(piece));
  return parameters;
}

void ApplyStoreFeature(const Common::WString& feature, Common::WString& name, Common::WString& pattern,
                       Common::WString& registry_configuration) {
  if (feature != kSplitHistory) return;
  name = kHistoryName;
  pattern = kHistoryPattern;
  registry_configuration = kHistoryRegistry;
}

StoreDefinition ParseStoreDefinition(const Common::WString& text) {
  const DefinitionParameters parameters = ParseDefinitionParameters(text);
  Common::WString name = Lookup(parameters, kStoreName);
  Common::WString pattern = Lookup(parameters, kStorePattern);
  Common::WString registry_configuration = Lookup(parameters, kStoreRegistryConfiguration);
  const Common::WString feature = Lookup(parameters, kFeature);
  if (!feature.empty()) ApplyStoreFeature(feature, name, pattern, registry_configuration);
  return StoreDefinition(Common::WStringToNarrow(name), std::move(pattern), std::move(registry_configuration));
}

}  // namespace Dml
