// Fuzzes what a composite store makes of its store definitions and of the registry records its
// components hold. Input: two bytes giving the length of the definition text (UTF-16LE), the text,
// then a unit byte stream taken as the registry record the component holds. The definition is
// parsed, its pattern and registry are built (errors are fine); the persistent registry is loaded
// from the record over a transaction that keeps one record, then the record and the pattern are
// registered, and every patch it writes must turn the stored record into one the registry loads
// back without changing what it lets through.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/message_catalogue.h"
#include "dml/stores/persistent_registry.h"
#include "dml/stores/store_definition.h"
#include "por/flat/tuple_predicate.h"
#include "por/in_memory_unit_factory.h"
#include "por/match/constraint.h"
#include "por/util/apply_diff.h"
#include "por/util/binary_data.h"
#include "por/util/copy_unit.h"

namespace {

using Por::Construction::UnitFactory;

// A component transaction that holds at most the registry record, completing inside its calls.
class RecordTransaction final : public Dml::ObjectStoreTransaction {
 public:
  RecordTransaction(Dml::ObjectPtr record, UnitFactory& factory) : record(std::move(record)), factory_(factory) {}

  std::shared_ptr<Async::Job> CreateObject(const Por::View::Unit& object, const Dml::ModificationResultPtr&,
                                           Async::ActionHandler& handler) override {
    if (record != nullptr) __builtin_trap();  // a record is created only where there was none
    record = Dml::ObjectPtr(Por::Util::CopyUnit(object, factory_));
    return Async::CompleteWithSuccess(handler);
  }
  std::shared_ptr<Async::Job> UpdateObject(const Por::View::Unit&, const Por::View::Unit& patch,
                                           const Dml::ModificationResultPtr& result,
                                           Async::ActionHandler& handler) override {
    if (record == nullptr) __builtin_trap();
    record = Dml::ObjectPtr(Por::Util::ApplyDiff(*record, patch, factory_));
    if (result != nullptr) result->SetAfter(record);
    return Async::CompleteWithSuccess(handler);
  }
  std::shared_ptr<Async::Job> SelectObjectByKey(const Por::View::Unit&, Dml::ObjectConsumer& consumer,
                                                Async::ActionHandler& handler) const override {
    if (record != nullptr) consumer.Consume(record);
    return Async::CompleteWithSuccess(handler);
  }
  std::shared_ptr<Async::Job> DeleteObject(const Por::View::Unit&, const Dml::ModificationResultPtr&,
                                           Async::ActionHandler&) override {
    __builtin_trap();
  }
  std::shared_ptr<Async::Job> ReadCount(const Dml::ReportSpecification&, Dml::ObjectConsumer&,
                                        Async::ActionHandler&) const override {
    __builtin_trap();
  }
  std::shared_ptr<Async::Job> ReadObjects(const Dml::ReportSpecification&, Dml::ObjectConsumer&,
                                          Async::ActionHandler&) const override {
    __builtin_trap();
  }
  std::shared_ptr<Async::Job> BeginIteration(const Dml::ReportSpecification&, std::unique_ptr<Dml::ObjectIterator>&,
                                             Async::ActionHandler&) const override {
    __builtin_trap();
  }
  std::shared_ptr<Async::Job> Commit(Async::ActionHandler& handler) override {
    return Async::CompleteWithSuccess(handler);
  }
  std::shared_ptr<Async::Job> Rollback(Async::ActionHandler& handler) override {
    return Async::CompleteWithSuccess(handler);
  }

  Dml::ObjectPtr record;

 private:
  UnitFactory& factory_;
};

class Outcome final : public Async::ActionHandler {
 public:
  void OnCompletion(Common::Error result) override {
    if (done) __builtin_trap();  // completed twice
    done = true;
    error = std::move(result);
  }
  bool done = false;
  Common::Error error;
};

// Runs a registry call, which must complete inside the call over this transaction.
template <class Call>
bool Run(Call&& call) {
  Outcome outcome;
  if (call(outcome) != nullptr || !outcome.done) __builtin_trap();
  return !outcome.error;
}

bool MayMatch(const Por::Match::Registry& registry, const Por::View::Unit& pattern) {
  try {
    return registry.Matches(Por::Match::PlainConstraint(pattern));
  } catch (const Common::Error&) {
    return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UnitFactory& factory = *Por::Construction::InMemoryUnitFactory::Instance();
  if (size < 2) return 0;
  size_t text_size = std::min<size_t>(data[0] | (data[1] << 8), size - 2) & ~size_t(1);
  Common::WString text;
  for (size_t i = 0; i < text_size; i += 2) text.push_back(static_cast<Common::WChar>(data[2 + i] | (data[3 + i] << 8)));
  const uint8_t* stream = data + 2 + text_size;
  const size_t stream_size = size - 2 - text_size;

  const Dml::StoreDefinition definition = Dml::ParseStoreDefinition(text);
  Dml::ObjectPtr pattern;
  try {
    pattern = definition.GetPattern(factory);
  } catch (const Common::Error&) {
  }
  // A configuration that does not parse is replaced by one that indexes something.
  Dml::StoreDefinition indexed = definition;
  try {
    definition.CreateRegistry();
  } catch (const Common::Error&) {
    indexed = Dml::StoreDefinition(definition.GetName(), u"", u"Discrete(.State).Composite(.Result)");
  }
  Dml::RegistryMaker maker = [&indexed] { return indexed.CreateRegistry(); };

  Dml::ObjectPtr record;
  if (stream_size != 0) {
    try {
      record = Dml::ObjectPtr(Por::Util::ReadBinaryData(stream, stream_size, factory));
    } catch (const Common::Error&) {
      return 0;
    }
  }

  RecordTransaction transaction(record, factory);
  Dml::PersistentObjectRegistry registry(definition.GetName(), maker, factory);
  bool changed = false;
  if (!Run([&](Async::ActionHandler& h) { return registry.Load(transaction, changed, h); })) return 0;
  if (!registry.IsKnown() || transaction.record == nullptr) __builtin_trap();

  const Dml::ObjectPtr registered[] = {record, pattern};
  for (const Dml::ObjectPtr& object : registered) {
    if (object == nullptr) continue;
    if (!Run([&](Async::ActionHandler& h) { return registry.Register(*object, transaction, changed, h); })) return 0;
  }

  // What the component now holds loads back into an index that lets the same reads through.
  std::shared_ptr<Por::Match::Registry> reloaded = indexed.CreateRegistry();
  reloaded->Load(Por::Flat::HeadPredicate::Instance(), *transaction.record);
  for (const Dml::ObjectPtr& object : registered) {
    if (object != nullptr && registry.MayMatch(*object) != MayMatch(*reloaded, *object)) __builtin_trap();
  }
  return 0;
}
