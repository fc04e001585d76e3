#include "dml/client/decorators/central_post_office.h"

#include <atomic>
#include <utility>
#include <vector>

#include "async/gateway.h"
#include "async/job_control.h"
#include "dml/dml_error.h"
#include "por/util/copy_unit.h"
#include "por/util/patterns.h"
#include "por/util/properties.h"
#include "por/util/unit_compare.h"
#include "por/util/value_access.h"

namespace Dml {
namespace Server {

namespace {
constexpr uint32_t kFileTag = Common::FileTag("dml/client/decorators/central_post_office.cpp");
const Por::NameRef kSourceMachine("__source_machine");
}  // namespace

// One registered zone; the default record (id 0, no zone) holds the default office.
struct CentralPostOffice::RegistrationRecord {
  RegistrationRecord(ViewSpec zone, PostOffice& office, uint32_t id) : zone(std::move(zone)), office(office), id(id) {}

  Async::Gateway gateway;
  const ViewSpec zone;  // a copy of the registered pattern, no options
  PostOffice& office;   // kept alive by the registrant until its Unregister has completed
  const uint32_t id;
};

struct CentralPostOffice::State {
  explicit State(std::shared_ptr<PostOffice> default_office)
      : default_office(std::move(default_office)),
        default_record(std::make_shared<RegistrationRecord>(ViewSpec(), *this->default_office, 0)) {}

  Common::Error FindRecord(const ViewSpec& request, std::shared_ptr<RegistrationRecord>& found) const;
  Common::Error InsertRecord(const ViewSpec& zone, PostOffice& office, uint32_t& id,
                             Por::Construction::UnitFactory& factory);
  Common::Error RemoveRecord(uint32_t id, std::shared_ptr<RegistrationRecord>& removed);

  Async::Gateway gateway;
  const std::shared_ptr<PostOffice> default_office;
  const std::shared_ptr<RegistrationRecord> default_record;
  // In registration order. Read under a shared passage of `gateway`, changed under an exclusive one.
  std::vector<std::shared_ptr<RegistrationRecord>> records;
  uint32_t next_id = 1;
};

namespace {

Common::Error CannotDetermine(const Common::Error& cause) {
  Common::Error error =
      MakeError(VELRUN_TAG(1), ErrorCode::kCannotDetermineDelegate, Common::Msg::DmlCannotDetermineDelegate);
  error.SetCause(cause);
  return error;
}

// How well a zone serves a request: 0 not at all, 10 for a zone of one source machine, else 1.
class SupersetMatcher {
 public:
  explicit SupersetMatcher(const ViewSpec& request) : request_(request) {}

  uint32_t Score(const ViewSpec& zone) const {
    if (!request_.pattern || !zone.pattern) return 0;
    if (!Por::Util::MatchesPattern(*request_.pattern, *zone.pattern)) return 0;
    const bool source_machine = Por::Util::IsComposite(*zone.pattern) &&
                                Por::Util::FindPropertyIn(zone.pattern.get(), kSourceMachine) != nullptr;
    return source_machine ? 10 : 1;
  }

 private:
  const ViewSpec& request_;
};

// The central layer's jobs: a fixed number of steps, each started after the previous one
// succeeded; the first failure ends the run. Finish releases what the job holds before the caller's
// handler hears the result. The job keeps itself alive until then, so the caller may drop it.
class CentralJob : public Async::BaseJob,
                   public Async::ActionHandler,
                   public std::enable_shared_from_this<CentralJob> {
 public:
  std::shared_ptr<Async::Job> Start(Async::ActionHandler& handler) {
    handler_ = &handler;
    std::shared_ptr<CentralJob> self = shared_from_this();
    self_ = self;
    control_.Start(step_, *this, nullptr);
    if (done_.load(std::memory_order_acquire)) return nullptr;
    return self;
  }

  void Cancel() override { control_.Cancel(); }

  void OnCompletion(Common::Error result) override {
    if (!result && ++next_ < steps_) {
      control_.Start(step_, *this, nullptr);
      return;
    }
    Finish();
    done_.store(true, std::memory_order_release);
    std::shared_ptr<CentralJob> last = std::move(self_);
    handler_->OnCompletion(std::move(result));
  }

 protected:
  CentralJob(std::shared_ptr<CentralPostOffice::State> state, int steps) : state_(std::move(state)), steps_(steps) {}

  // Starts step `index` (from 0) for `handler`.
  virtual std::shared_ptr<Async::Job> RunStep(int index, Async::ActionHandler& handler) = 0;
  virtual void Finish() = 0;

  // The passage lasts until `flag` is reset.
  static std::shared_ptr<Async::Job> Capture(Async::Gateway& gateway, bool exclusive,
                                             std::unique_ptr<Async::Gateway::Flag>& flag,
                                             Async::ActionHandler& handler) {
    return exclusive ? gateway.GetExclusivePassage(flag, handler) : gateway.GetSharedPassage(flag, handler);
  }

  const std::shared_ptr<CentralPostOffice::State> state_;

 private:
  class Step : public Async::Action {
   public:
    explicit Step(CentralJob& job) : job_(job) {}
    std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override {
      return job_.RunStep(job_.next_, handler);
    }

   private:
    CentralJob& job_;
  };

  const int steps_;
  int next_ = 0;  // touched only by the thread that runs the current step's completion
  Step step_{*this};
  Async::JobControl control_;
  Async::ActionHandler* handler_ = nullptr;
  std::atomic<bool> done_{false};
  std::shared_ptr<CentralJob> self_;
};

// Subscribe (with `out`) or Report on the office whose zone fits the request best.
class PerformOnRecordJob : public CentralJob {
 public:
  PerformOnRecordJob(std::shared_ptr<CentralPostOffice::State> state, const ViewSpec& view, ReportReader& reader,
                     std::unique_ptr<Subscription>* out)
      : CentralJob(std::move(state), 3), view_(view), reader_(reader), out_(out) {}

 private:
  std::shared_ptr<Async::Job> RunStep(int index, Async::ActionHandler& handler) override {
    switch (index) {
      case 0:
        return Capture(state_->gateway, false, central_, handler);
      case 1: {
        if (Common::Error error = state_->FindRecord(view_, record_)) return Async::CompleteWithResult(error, handler);
        return Capture(record_->gateway, false, record_flag_, handler);
      }
      default:
        central_.reset();
        return out_ != nullptr ? record_->office.Subscribe(view_, reader_, *out_, handler)
                               : record_->office.Report(view_, reader_, handler);
    }
  }

  void Finish() override {
    record_flag_.reset();
    record_.reset();
    central_.reset();
  }

  const ViewSpec view_;
  ReportReader& reader_;
  std::unique_ptr<Subscription>* const out_;
  std::unique_ptr<Async::Gateway::Flag> central_;
  std::unique_ptr<Async::Gateway::Flag> record_flag_;
  std::shared_ptr<CentralPostOffice::RegistrationRecord> record_;
};

class InsertRecordJob : public CentralJob {
 public:
  InsertRecordJob(std::shared_ptr<CentralPostOffice::State> state, const ViewSpec& zone, PostOffice& office,
                  uint32_t& id, Por::Construction::UnitFactory& factory)
      : CentralJob(std::move(state), 2), zone_(zone), office_(office), id_(id), factory_(factory) {}

 private:
  std::shared_ptr<Async::Job> RunStep(int index, Async::ActionHandler& handler) override {
    if (index == 0) return Capture(state_->gateway, true, central_, handler);
    return Async::CompleteWithResult(state_->InsertRecord(zone_, office_, id_, factory_), handler);
  }

  void Finish() override { central_.reset(); }

  const ViewSpec zone_;
  PostOffice& office_;
  uint32_t& id_;
  Por::Construction::UnitFactory& factory_;
  std::unique_ptr<Async::Gateway::Flag> central_;
};

// Takes the record out of the list, then waits on the record's own gateway for the requests routed
// to it.
class ReleaseRecordJob : public CentralJob {
 public:
  ReleaseRecordJob(std::shared_ptr<CentralPostOffice::State> state, uint32_t id)
      : CentralJob(std::move(state), 3), id_(id) {}

 private:
  std::shared_ptr<Async::Job> RunStep(int index, Async::ActionHandler& handler) override {
    switch (index) {
      case 0:
        return Capture(state_->gateway, true, central_, handler);
      case 1:
        return Async::CompleteWithResult(state_->RemoveRecord(id_, record_), handler);
      default:
        central_.reset();
        return Capture(record_->gateway, true, record_flag_, handler);
    }
  }

  void Finish() override {
    central_.reset();
    record_flag_.reset();
    record_.reset();
  }

  const uint32_t id_;
  std::unique_ptr<Async::Gateway::Flag> central_;
  std::unique_ptr<Async::Gateway::Flag> record_flag_;
  std::shared_ptr<CentralPostOffice::RegistrationRecord> record_;
};

}  // namespace

Common::Error CentralPostOffice::State::FindRecord(const ViewSpec& request,
                                                   std::shared_ptr<RegistrationRecord>& found) const {
  try {
    const SupersetMatcher matcher(request);
    const std::shared_ptr<RegistrationRecord>* best = &default_record;
    uint32_t best_score = 0;
    for (const std::shared_ptr<RegistrationRecord>& record : records) {
      const uint32_t score = matcher.Score(record->zone);
      if (score == 0 || score < best_score) continue;
      if (score == best_score) {
        return CannotDetermine(MakeError(VELRUN_TAG(2), ErrorCode::kMoreThanOneMatch, Common::Msg::DmlMoreThanOneMatch));
      }
      best = &record;
      best_score = score;
    }
    found = *best;
    return Common::Error();
  } catch (...) {
    found.reset();
    return CannotDetermine(CaughtError());
  }
}

Common::Error CentralPostOffice::State::InsertRecord(const ViewSpec& zone, PostOffice& office, uint32_t& id,
                                                     Por::Construction::UnitFactory& factory) {
  try {
    for (const std::shared_ptr<RegistrationRecord>& record : records) {
      if (Por::Util::UnitsEqual(*record->zone.pattern, *zone.pattern)) {
        return MakeError(VELRUN_TAG(3), ErrorCode::kZoneRegistered, Common::Msg::DmlZoneRegistered);
      }
    }
    ViewSpec copy(std::shared_ptr<const Por::View::Unit>(Por::Util::CopyUnit(*zone.pattern, factory)), nullptr);
    records.push_back(std::make_shared<RegistrationRecord>(std::move(copy), office, next_id));
  } catch (...) {
    return CaughtError();
  }
  id = next_id++;
  return Common::Error();
}

Common::Error CentralPostOffice::State::RemoveRecord(uint32_t id, std::shared_ptr<RegistrationRecord>& removed) {
  for (auto it = records.begin(); it != records.end(); ++it) {
    if ((*it)->id == id) {
      removed = std::move(*it);
      records.erase(it);
      return Common::Error();
    }
  }
  return MakeError(VELRUN_TAG(4), ErrorCode::kNoOfficeForIndex, Common::Msg::DmlNoOfficeForIndex);
}

namespace {
std::shared_ptr<CentralPostOffice::State> MakeState(std::shared_ptr<PostOffice> default_office) {
  if (!default_office) throw MakeError(VELRUN_TAG(5), ErrorCode::kNoDefaultOffice, Common::Msg::DmlNoDefaultOffice);
  return std::make_shared<CentralPostOffice::State>(std::move(default_office));
}
}  // namespace

CentralPostOffice::CentralPostOffice(std::shared_ptr<PostOffice> default_office, Por::Construction::UnitFactory& factory)
    : state_(MakeState(std::move(default_office))), factory_(factory) {}

CentralPostOffice::~CentralPostOffice() = default;

std::shared_ptr<Async::Job> CentralPostOffice::Subscribe(const ViewSpec& view, ReportReader& initial,
                                                         std::unique_ptr<Subscription>& out,
                                                         Async::ActionHandler& handler) {
  return Route(view, initial, &out, handler);
}

std::shared_ptr<Async::Job> CentralPostOffice::Report(const ViewSpec& view, ReportReader& reader,
                                                      Async::ActionHandler& handler) {
  return Route(view, reader, nullptr, handler);
}

std::shared_ptr<Async::Job> CentralPostOffice::Route(const ViewSpec& view, ReportReader& reader,
                                                     std::unique_ptr<Subscription>* out,
                                                     Async::ActionHandler& handler) {
  if (!view.pattern) {
    return Async::CompleteWithResult(MakeError(VELRUN_TAG(6), ErrorCode::kNoPattern, Common::Msg::DmlNoPattern),
                                     handler);
  }
  return std::make_shared<PerformOnRecordJob>(state_, view, reader, out)->Start(handler);
}

std::shared_ptr<Async::Job> CentralPostOffice::Register(const ViewSpec& zone, PostOffice& office, uint32_t& id,
                                                        Async::ActionHandler& handler) {
  if (!zone.pattern) {
    return Async::CompleteWithResult(MakeError(VELRUN_TAG(7), ErrorCode::kInvalidZone, Common::Msg::DmlInvalidZone),
                                     handler);
  }
  return std::make_shared<InsertRecordJob>(state_, zone, office, id, factory_)->Start(handler);
}

std::shared_ptr<Async::Job> CentralPostOffice::Unregister(uint32_t id, Async::ActionHandler& handler) {
  return std::make_shared<ReleaseRecordJob>(state_, id)->Start(handler);
}

}  // namespace Server
}  // namespace Dml
