// Fuzzes the readers of the activity listen job and of the completion wait with hostile records,
// keys and diffs: a fake post office plays a script read from the input (reported records, then
// batches of changes, one batch per subscription read), catching what a reader throws as the
// delivering layers do. Every change gets an error or is taken; nothing else may leave a reader.
//
// Script: a sequence of operations, each one byte followed by its arguments; a unit argument is a
// two-byte little-endian length and that many bytes of unit byte stream.
//   0 unit             a record (reported before the first read, created after)
//   1 unit unit        an update: key, diff
//   2 unit             a deletion by key
//   3 id field unit    a well-formed activity `id` with `field` set to the unit (or removed)
//   4 id field unit    the last record of `id` with `field` changed: update by its key and diff
//   5                  end of the report, or of the current read's batch
//   6 id               a deletion of activity `id` by its key
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "async/errors.h"
#include "common/message_catalogue.h"
#include "dml/post_office.h"
#include "por/in_memory_unit_factory.h"
#include "por/object_properties.h"
#include "por/util/binary_data.h"
#include "por/util/copy_unit.h"
#include "por/util/diff.h"
#include "por/util/properties.h"
#include "tol/history/activity.h"
#include "tol/listening/activity_listen_job.h"
#include "tol/listening/activity_monitoring_jobs.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE)) std::abort();
  return 0;
}

namespace {

using Por::Construction::Unit;
using UnitPtr = std::unique_ptr<Unit>;
using Activity = Tol::History::Plain::Activity;

Por::Construction::UnitFactory& F() { return *Por::Construction::InMemoryUnitFactory::Instance(); }

const Por::NameRef& Field(uint8_t n) {
  static const Por::NameRef* const kFields[] = {
      &Activity::IDProperty(),     &Activity::StateProperty(),          &Activity::ProgressProperty(),
      &Activity::ResultProperty(), &Activity::EscalatedIssueProperty(), &Activity::EscalationSolutionProperty(),
      &Activity::CompletionResultProperty()};
  return *kFields[n % 7];
}

struct Change {
  enum Kind { kRecord, kUpdate, kDelete } kind;
  std::shared_ptr<Unit> first;
  std::shared_ptr<Unit> second;
};

// The report, then one batch per read.
struct Script {
  std::vector<Change> report;
  std::vector<std::vector<Change>> batches;
};

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // A unit of the stream, or null when the bytes hold none.
  UnitPtr Unit() {
    size_t length = Byte();
    length |= size_t{Byte()} << 8;
    if (length > size_ - at_) length = size_ - at_;
    const uint8_t* bytes = data_ + at_;
    at_ += length;
    try {
      return Por::Util::ReadBinaryData(bytes, length, F());
    } catch (const Common::Error&) {
      return nullptr;
    }
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

UnitPtr ActivityKey(uint8_t id) {
  Common::Guid guid;
  guid.data1 = id;
  return F().CreateGuid(guid);
}

// The record of `id` with `field` set to `value`, or removed without one.
UnitPtr Changed(const Unit& record, uint8_t field, UnitPtr value) {
  UnitPtr changed = Por::Util::CopyUnit(record, F());
  if (value) {
    Por::Modification::SetPropertySievingIsEmpty(value.get(), *changed, Field(field), F());
  } else {
    Por::Util::RemoveProperty(*changed, Field(field));
  }
  return changed;
}

Script Parse(Input& in) {
  Script script;
  std::map<uint8_t, std::shared_ptr<Unit>> records;
  std::vector<Change>* current = &script.report;
  auto add = [&](Change change) {
    if (change.first) current->push_back(std::move(change));
  };
  while (!in.Empty()) {
    switch (in.Byte() % 7) {
      case 0:
        add({Change::kRecord, in.Unit(), nullptr});
        break;
      case 1: {
        std::shared_ptr<Unit> key = in.Unit();
        std::shared_ptr<Unit> diff = in.Unit();
        if (diff) add({Change::kUpdate, key, diff});
        break;
      }
      case 2:
        add({Change::kDelete, in.Unit(), nullptr});
        break;
      case 3: {
        const uint8_t id = in.Byte();
        Activity fresh(F());
        Por::Modification::SetPropertySievingIsEmpty(ActivityKey(id).get(), fresh.GetUnit(), Activity::IDProperty(), F());
        Por::Util::ClearPropertyNilTrait(fresh.GetUnit(), Activity::IDProperty());
        const uint8_t field = in.Byte();
        std::shared_ptr<Unit> record = Changed(fresh.GetUnit(), field, in.Unit());
        records[id] = record;
        add({Change::kRecord, record, nullptr});
        break;
      }
      case 4: {
        const uint8_t id = in.Byte();
        const uint8_t field = in.Byte();
        UnitPtr value = in.Unit();
        auto last = records.find(id);
        if (last == records.end()) break;
        std::shared_ptr<Unit> record = Changed(*last->second, field, std::move(value));
        add({Change::kUpdate, ActivityKey(id), Por::Util::CreatePackedDiff(*last->second, *record, F())});
        last->second = record;
        break;
      }
      case 5:
        script.batches.emplace_back();
        current = &script.batches.back();
        break;
      case 6:
        add({Change::kDelete, ActivityKey(in.Byte()), nullptr});
        break;
    }
  }
  return script;
}

// Hands each change to the reader and drops what the reader throws, as guarded delivery does.
template <class Call>
void Guarded(Call call) {
  try {
    call();
  } catch (const Common::Error&) {
  }
}

class ScriptedSubscription : public Dml::Subscription {
 public:
  explicit ScriptedSubscription(const Script& script) : script_(script) {}
  std::shared_ptr<Async::Job> Read(Dml::SubscriptionReader& reader, Async::ActionHandler& handler) override {
    if (next_ >= script_.batches.size()) return Async::CompleteWithResult(Async::GetNoResultError(), handler);
    for (const Change& change : script_.batches[next_++]) {
      switch (change.kind) {
        case Change::kRecord:
          Guarded([&] { reader.OnCreated(*change.first); });
          break;
        case Change::kUpdate:
          Guarded([&] { reader.OnUpdated(*change.first, *change.second); });
          break;
        case Change::kDelete:
          Guarded([&] { reader.OnDeleted(*change.first); });
          break;
      }
    }
    return Async::CompleteWithSuccess(handler);
  }

 private:
  const Script& script_;
  size_t next_ = 0;
};

class ScriptedPostOffice : public Dml::PostOffice {
 public:
  explicit ScriptedPostOffice(const Script& script) : script_(script) {}
  std::shared_ptr<Async::Job> Subscribe(const Dml::ViewSpec&, Dml::ReportReader& initial,
                                        std::unique_ptr<Dml::Subscription>& out, Async::ActionHandler& handler) override {
    for (const Change& change : script_.report) {
      if (change.kind == Change::kRecord) Guarded([&] { initial.OnReport(*change.first); });
    }
    out = std::make_unique<ScriptedSubscription>(script_);
    return Async::CompleteWithSuccess(handler);
  }
  std::shared_ptr<Async::Job> Report(const Dml::ViewSpec&, Dml::ReportReader&, Async::ActionHandler& handler) override {
    return Async::CompleteWithSuccess(handler);
  }

 private:
  const Script& script_;
};

class NullListener : public Runtime::ActivityListener {
 public:
  void OnInInterest(const Activity&) override {}
  void OnStarted(const Common::Guid&) override {}
  void OnCompleted(const Common::Guid&) override {}
  void OnProgress(const Common::Guid&, const Por::View::Unit&) override {}
  void OnResult(const Common::Guid&, const Por::View::Unit&) override {}
  void OnCompletion(const Common::Guid&, const Por::View::Unit&) override {}
  void OnEscalate(const Common::Guid&, const Por::View::Unit&) override {}
  void OnResume(const Common::Guid&, const Por::View::Unit&) override {}
  void OnListenFailure(const Common::Error&) override {}
  void OnOutOfInterest(const Common::Guid&) override {}
};

class Ended : public Async::ActionHandler {
 public:
  void OnCompletion(Common::Error) override { ++calls; }
  int calls = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const Script script = Parse(in);
  Dml::ViewSpec view(Dml::UnitPtr(F().CreateComposite()), nullptr);

  {
    ScriptedPostOffice office(script);
    NullListener listener;
    Ended ended;
    auto job = std::make_shared<Runtime::ActivityListenJob>(view, listener, office, F(), Runtime::kAllActivityEvents);
    job->Start(ended);
    if (ended.calls != 1) __builtin_trap();  // the script runs to its end inside Start
  }
  {
    ScriptedPostOffice office(script);
    std::unique_ptr<Unit> found;
    Ended ended;
    auto job = Tol::Util::Impl::WaitForCompletedRecord(view, found, office, F(), ended);
    if (ended.calls != 1) __builtin_trap();
  }
  return 0;
}
