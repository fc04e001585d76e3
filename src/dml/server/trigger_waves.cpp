#include "dml/server/trigger_waves.h"

#include <atomic>
#include <deque>
#include <vector>

#include "async/chain_executor.h"
#include "async/job_control.h"
#include "async/semaphore.h"
#include "common/message_catalogue.h"
#include "dml/dml_error.h"
#include "dml/server/trigger_activation.h"
#include "dml/stores/tracing_transaction.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/server/trigger_waves.cpp");

class WaveContext : public TriggerContext {
 public:
  WaveContext(ObjectStoreTransaction& tracer, Por::Construction::UnitFactory& factory)
      : desk_(tracer, factory), bridge_(tracer) {}
  ObjectRegistry& GetObjectRegistry() override { return bridge_; }
  InformationDesk& GetInformationDesk() override { return desk_; }

 private:
  TransactionInformationDesk desk_;
  TransactionBridge bridge_;
};

// One wave: what it offers, the tracer its triggers write through, and their context.
struct WaveFrame {
  WaveFrame(Async::SyncObjectReader<Message>& input, ObjectStoreTransaction& transaction,
            Por::Construction::UnitFactory& factory)
      : input(input), tracer(transaction), context(tracer, factory) {}
  Async::SyncObjectReader<Message>& input;
  TracingTransaction tracer;
  WaveContext context;
  std::vector<Message> messages;  // taken from `input` when the wave starts
};

class Collector : public Async::ObjectConsumer<Message> {
 public:
  explicit Collector(std::vector<Message>& out) : out_(out) {}
  bool Consume(const Message& message) override {
    out_.push_back(message);
    return false;
  }

 private:
  std::vector<Message>& out_;
};

class ModificationsDetector : public Async::ObjectConsumer<Message> {
 public:
  bool Consume(const Message&) override {
    found = true;
    return true;
  }
  bool found = false;
};

// Runs the waves of one commit; keeps itself alive until its handler has been called.
class ActivateTriggersJob : public Async::BaseJob,
                            public Async::ActionHandler,
                            public std::enable_shared_from_this<ActivateTriggersJob> {
 public:
  ActivateTriggersJob(Async::SyncObjectReader<Message>& changes, ObjectStoreTransaction& transaction,
                      TriggerCollection& collection, Por::Construction::UnitFactory& factory)
      : changes_(changes), transaction_(transaction), collection_(collection), factory_(factory) {}

  std::shared_ptr<Async::Job> Start(Async::ActionHandler& handler) {
    handler_ = &handler;
    std::shared_ptr<ActivateTriggersJob> self = shared_from_this();
    self_ = self;
    StartWave(changes_);
    if (done_.load(std::memory_order_acquire)) return nullptr;
    return self;
  }

  Async::EntityDescription Describe() override {
    return Async::EntityDescription(VELRUN_TAG(1), Common::MessageCatalogue::Wide(Common::Msg::DmlTriggerWaveCycleJob));
  }
  void Cancel() override { control_.Cancel(); }

  // The end of a wave.
  void OnCompletion(Common::Error result) override {
    if (result) return Finish(std::move(result));
    ++waves_;
    WaveFrame& last = *frames_.back();
    ModificationsDetector detector;
    last.tracer.Read(detector);
    if (!detector.found) return Finish(Common::Error());
    if (waves_ == CommonTriggerProcessor::kMaxWaves)
      return Finish(MakeError(VELRUN_TAG(2), ErrorCode::kCyclicModification, Common::Msg::DmlCyclicModification));
    StartWave(last.tracer);
  }

 private:
  // Waves follow one another (at most ten), so starting the next one from the end of the previous
  // one nests boundedly.
  void StartWave(Async::SyncObjectReader<Message>& input) {
    // With no trigger to offer them to, the changes start no wave after this one.
    if (collection_.IsEmpty()) return Finish(Common::Error());
    try {
      frames_.push_back(std::make_unique<WaveFrame>(input, transaction_, factory_));
      WaveFrame& frame = *frames_.back();
      Collector collector(frame.messages);
      frame.input.Read(collector);
    } catch (...) {
      return Finish(CaughtError());
    }
    WaveFrame& frame = *frames_.back();
    wave_ = std::make_unique<Async::ActionAdaptor>([this, &frame](Async::ActionHandler& h) {
      auto consumer = std::make_shared<TriggerActivatingConsumer>(collection_, frame.context);
      return Async::Detail::RunChain(
          frame.messages.begin(), frame.messages.end(),
          [consumer](const Message& message, Async::ActionHandler& mh) { return consumer->Consume(message, mh); }, h);
    });
    control_.Start(*wave_, *this, nullptr);
  }

  void Finish(Common::Error result) {
    done_.store(true, std::memory_order_release);
    std::shared_ptr<ActivateTriggersJob> last = std::move(self_);
    handler_->OnCompletion(std::move(result));
  }

  Async::SyncObjectReader<Message>& changes_;
  ObjectStoreTransaction& transaction_;
  TriggerCollection& collection_;
  Por::Construction::UnitFactory& factory_;
  std::deque<std::unique_ptr<WaveFrame>> frames_;
  uint32_t waves_ = 0;
  Async::ActionHandler* handler_ = nullptr;
  std::unique_ptr<Async::Action> wave_;
  Async::JobControl control_;
  std::atomic<bool> done_{false};
  std::shared_ptr<ActivateTriggersJob> self_;
};

}  // namespace

std::shared_ptr<Async::Job> CommonTriggerProcessor::ProcessModifications(Async::SyncObjectReader<Message>& changes,
                                                                         ObjectStoreTransaction& transaction,
                                                                         Async::ActionHandler& handler) {
  auto job = std::make_shared<ActivateTriggersJob>(changes, transaction, collection_, factory_);
  return job->Start(handler);
}

}  // namespace Dml
