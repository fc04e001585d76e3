// Fuzzes store descriptors: the whole input is the descriptor text (UTF-16LE). The parse must give
// back the text's own pieces; the store type it selects (base or composite, over the in-memory
// store) builds its store when it accepts the definitions, and through that store every object
// created is read and counted exactly once, whatever the definitions route where.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "async/job_control.h"
#include "async/semaphore.h"
#include "common/error.h"
#include "common/message_catalogue.h"
#include "dml/client/options/report_options.h"
#include "dml/client/options/report_specification.h"
#include "dml/db/memory_object_store.h"
#include "dml/db/store_descriptor.h"
#include "dml/stores/composite_store_type.h"
#include "dml/stores/store_reads.h"
#include "por/in_memory_unit_factory.h"
#include "por/util/properties.h"
#include "por/util/traits.h"

namespace {

using Por::Construction::UnitFactory;
using UnitPtr = std::unique_ptr<Por::Construction::Unit>;

constexpr Common::WChar kHash = u'#';

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// scheme + path is the text up to the first "#"; the scheme is empty or ends at the first "://";
// every definition is a "#"-free piece of what follows.
void CheckParse(const Common::WString& text, const Dml::StoreDescriptor& d) {
  const size_t hash = text.find(kHash);
  const Common::WString head = text.substr(0, hash);
  Check(d.scheme + d.path == head);
  const size_t scheme_end = text.find(u"://");
  Check(d.scheme.empty() ? scheme_end >= head.size() : scheme_end + 3 == d.scheme.size());
  // A text ending in its first "#" has no definitions.
  Check(d.parameters.empty() == (hash == Common::WString::npos || hash + 1 == text.size()));
  size_t pieces = 0;
  for (size_t at = hash; at != Common::WString::npos; at = text.find(kHash, at + 1)) ++pieces;
  Check(d.parameters.size() <= pieces);
  for (const Common::WString& definition : d.parameters) Check(definition.find(kHash) == Common::WString::npos);
}

Common::Error Run(std::function<std::shared_ptr<Async::Job>(Async::ActionHandler&)> call) {
  Async::ActionAdaptor action(std::move(call));
  return Async::ExecuteSync(action);
}

class Counter final : public Dml::ObjectConsumer {
 public:
  void Consume(const Dml::ObjectPtr& object) override {
    ++objects;
    last = object;
  }
  uint32_t objects = 0;
  Dml::ObjectPtr last;
};

// Object i: a GUID key; odd ones are finished activities, which "Feature=SplitHistory" claims.
UnitPtr MakeObject(UnitFactory& f, uint32_t i) {
  UnitPtr object = f.CreateComposite();
  Common::Guid id;
  id.data1 = i + 1;
  UnitPtr key = f.CreateGuid(id);
  Por::Util::AddFlagTrait(*key, "PrimaryKey", f);
  Por::Util::AddProperty(*object, "ID", std::move(key), f);
  Por::Util::AddProperty(*object, "State", f.CreateDWord(i % 2 != 0 ? 5 : 1), f);
  Por::Util::AddTrait(*object, "Is", f.CreateString(u"Tol::History::Plain::Activity"), f);
  return object;
}

// Creates the objects and commits; then a read and a count of everything must find each once.
void Exercise(Dml::ObjectStore& store, UnitFactory& f) {
  constexpr uint32_t kObjects = 4;
  std::unique_ptr<Dml::ObjectStoreTransaction> t;
  if (Run([&](Async::ActionHandler& h) { return store.BeginTransaction(t, h); }) || t == nullptr) return;
  for (uint32_t i = 0; i < kObjects; ++i) {
    UnitPtr object = MakeObject(f, i);
    // A definition's pattern or registry may refuse an object; then the store holds fewer.
    if (Run([&](Async::ActionHandler& h) { return t->CreateObject(*object, nullptr, h); })) {
      Run([&](Async::ActionHandler& h) { return t->Rollback(h); });
      return;
    }
  }
  if (Run([&](Async::ActionHandler& h) { return t->Commit(h); })) return;
  t.reset();

  if (Run([&](Async::ActionHandler& h) { return store.BeginTransaction(t, h); }) || t == nullptr) __builtin_trap();
  const Dml::ReportSpecification everything(Dml::ObjectPtr(f.CreateComposite()), nullptr, f);
  Counter read;
  Check(!Run([&](Async::ActionHandler& h) { return Dml::ReadBySpecification(*t, everything, read, h); }));
  Check(read.objects == kObjects);
  UnitPtr options = f.CreateComposite();
  UnitPtr counter = f.CreateComposite();
  UnitPtr counter_template = f.CreateComposite();
  Common::Guid counter_id;
  counter_id.data1 = 0xC0;
  UnitPtr counter_key = f.CreateGuid(counter_id);
  Por::Util::AddFlagTrait(*counter_key, "PrimaryKey", f);
  Por::Util::AddProperty(*counter_template, "ID", std::move(counter_key), f);
  Por::Util::AddProperty(*counter, "CounterObjectTemplate", std::move(counter_template), f);
  Por::Util::AddProperty(*options, "Counter", std::move(counter), f);
  const Dml::ReportSpecification counting(Dml::ObjectPtr(f.CreateComposite()), Dml::ObjectPtr(std::move(options)), f);
  Counter counted;
  Check(!Run([&](Async::ActionHandler& h) { return t->ReadCount(counting, counted, h); }));
  Check(counted.objects == 1 && Dml::ReportOptions::GetCounterValue(*counted.last) == kObjects);
  Check(!Run([&](Async::ActionHandler& h) { return t->Commit(h); }));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UnitFactory& factory = *Por::Construction::InMemoryUnitFactory::Instance();
  Common::WString text;
  for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<Common::WChar>(data[i] | (data[i + 1] << 8)));

  CheckParse(text, Dml::StoreDescriptor::Parse(text));

  static const std::unique_ptr<Dml::PatternFactory> patterns = Dml::NewPatternFactory();
  std::unique_ptr<Dml::ObjectStore> store;
  try {
    auto type = Dml::MakeObjectStoreType(text, std::make_unique<Dml::InMemoryObjectStoreType>());
    store = type->CreateStore(factory, *patterns, "");
  } catch (const Common::Error&) {
    return 0;  // definitions the type refuses (a name given twice, a pattern or configuration that does not parse)
  }
  Check(store != nullptr);
  Exercise(*store, factory);
  return 0;
}
