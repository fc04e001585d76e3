#include "dml/client/decorators/reentrant_post_office.h"

#include <atomic>

#include "async/asynchronizer.h"
#include "async/job_control.h"
#include "async/semaphore.h"
#include "dml/client/actions/action_hand_over.h"
#include "dml/client/options/report_options.h"
#include "por/util/copy_unit.h"

namespace Dml {
namespace ReentrantPostOfficeImpl {

// The plain readers called inside the calling thread; a Common::Error they throw is the result.
class ReportReaderAsynchronizer : public AsyncReportReader {
 public:
  explicit ReportReaderAsynchronizer(ReportReader& reader) : reader_(reader) {}

  std::shared_ptr<Async::Job> Report(const UnitPtr& object, Async::ActionHandler& handler) override {
    try {
      reader_.OnReportTaken(object);
    } catch (const Common::Error& error) {
      return Async::CompleteWithResult(error, handler);
    }
    return Async::CompleteWithSuccess(handler);
  }

 private:
  ReportReader& reader_;
};

class SubscriptionReaderAsynchronizer : public AsyncSubscriptionReader {
 public:
  explicit SubscriptionReaderAsynchronizer(SubscriptionReader& reader) : reader_(reader) {}

  std::shared_ptr<Async::Job> OnCreated(const UnitPtr& object, Async::ActionHandler& handler) override {
    return Call([&] { reader_.OnCreatedShared(object); }, handler);
  }
  std::shared_ptr<Async::Job> OnUpdated(const UnitPtr& first, const UnitPtr& second,
                                        Async::ActionHandler& handler) override {
    return Call([&] { reader_.OnUpdatedShared(first, second); }, handler);
  }
  std::shared_ptr<Async::Job> OnDeleted(const UnitPtr& unit, Async::ActionHandler& handler) override {
    return Call([&] { reader_.OnDeletedShared(unit); }, handler);
  }

 private:
  template <class F>
  static std::shared_ptr<Async::Job> Call(F call, Async::ActionHandler& handler) {
    try {
      call();
    } catch (const Common::Error& error) {
      return Async::CompleteWithResult(error, handler);
    }
    return Async::CompleteWithSuccess(handler);
  }

  SubscriptionReader& reader_;
};

// Each call of the inner reader runs in an action scheduled on a worker thread.
class InThreadReportReader : public AsyncReportReader {
 public:
  InThreadReportReader(std::shared_ptr<AsyncReportReader> inner, Async::ExecutionService& service)
      : inner_(std::move(inner)), service_(service) {}

  std::shared_ptr<Async::Job> Report(const UnitPtr& object, Async::ActionHandler& handler) override {
    std::shared_ptr<AsyncReportReader> inner = inner_;
    return service_.Schedule(
        Async::ActionAdaptor::Make([inner, object](Async::ActionHandler& h) { return inner->Report(object, h); }),
        handler);
  }

 private:
  const std::shared_ptr<AsyncReportReader> inner_;
  Async::ExecutionService& service_;
};

class InThreadSubscriptionReader : public AsyncSubscriptionReader {
 public:
  InThreadSubscriptionReader(std::shared_ptr<AsyncSubscriptionReader> inner, Async::ExecutionService& service)
      : inner_(std::move(inner)), service_(service) {}

  std::shared_ptr<Async::Job> OnCreated(const UnitPtr& object, Async::ActionHandler& handler) override {
    std::shared_ptr<AsyncSubscriptionReader> inner = inner_;
    return Schedule([inner, object](Async::ActionHandler& h) { return inner->OnCreated(object, h); }, handler);
  }
  std::shared_ptr<Async::Job> OnUpdated(const UnitPtr& first, const UnitPtr& second,
                                        Async::ActionHandler& handler) override {
    std::shared_ptr<AsyncSubscriptionReader> inner = inner_;
    return Schedule([inner, first, second](Async::ActionHandler& h) { return inner->OnUpdated(first, second, h); },
                    handler);
  }
  std::shared_ptr<Async::Job> OnDeleted(const UnitPtr& unit, Async::ActionHandler& handler) override {
    std::shared_ptr<AsyncSubscriptionReader> inner = inner_;
    return Schedule([inner, unit](Async::ActionHandler& h) { return inner->OnDeleted(unit, h); }, handler);
  }

 private:
  std::shared_ptr<Async::Job> Schedule(Async::ActionAdaptor::Function call, Async::ActionHandler& handler) {
    return service_.Schedule(Async::ActionAdaptor::Make(std::move(call)), handler);
  }

  const std::shared_ptr<AsyncSubscriptionReader> inner_;
  Async::ExecutionService& service_;
};

// Runs one request and keeps itself, and what the request borrows, alive until its handler has
// been called, so that the caller may drop the job.
class OwnedRequestJob : public Async::BaseJob,
                        public Async::ActionHandler,
                        public std::enable_shared_from_this<OwnedRequestJob> {
 public:
  OwnedRequestJob(Async::ActionAdaptor::Function start, std::shared_ptr<void> keep)
      : start_(std::move(start)), keep_(std::move(keep)) {}

  std::shared_ptr<Async::Job> Start(Async::ActionHandler& handler) {
    handler_ = &handler;
    std::shared_ptr<OwnedRequestJob> self = shared_from_this();
    self_ = self;
    control_.Start(start_, *this, nullptr);
    if (done_.load(std::memory_order_acquire)) return nullptr;
    return self;
  }

  void Cancel() override { control_.Cancel(); }

  void OnCompletion(Common::Error result) override {
    done_.store(true, std::memory_order_release);
    std::shared_ptr<OwnedRequestJob> last = std::move(self_);
    handler_->OnCompletion(std::move(result));
  }

 private:
  Async::ActionAdaptor start_;
  const std::shared_ptr<void> keep_;
  Async::ActionHandler* handler_ = nullptr;
  Async::JobControl control_;
  std::atomic<bool> done_{false};
  std::shared_ptr<OwnedRequestJob> self_;
};

std::shared_ptr<Async::Job> RunOwned(Async::ActionAdaptor::Function start, std::shared_ptr<void> keep,
                                     Async::ActionHandler& handler) {
  return std::make_shared<OwnedRequestJob>(std::move(start), std::move(keep))->Start(handler);
}

// A subscription whose reads hand their changes to the caller's reader on worker threads.
class SubscriptionAsynchronizer : public Subscription {
 public:
  SubscriptionAsynchronizer(std::unique_ptr<Subscription> inner, Por::Construction::UnitFactory& factory,
                            Async::ExecutionService& service)
      : inner_(std::move(inner)), async_(*inner_, factory), service_(service) {}

  std::shared_ptr<Async::Job> Read(SubscriptionReader& reader, Async::ActionHandler& handler) override {
    std::shared_ptr<AsyncSubscriptionReader> async_reader =
        ReentrantPostOffice::MakeAsyncSubscriptionReader(reader, service_);
    AsyncSubscriptionReader* raw = async_reader.get();
    return RunOwned([this, raw](Async::ActionHandler& h) { return async_.Read(*raw, h); }, std::move(async_reader),
                    handler);
  }

 private:
  const std::unique_ptr<Subscription> inner_;
  AsyncSubscription async_;
  Async::ExecutionService& service_;
};

// Turns the initial report of a subscription into actions, and wraps the subscription the inner
// post office hands out. Owned by the asynchronizer job; its fields are used by the one thread that
// delivers the inner request.
class SubscriptionActionReader : public Async::ActionReader, private ReportReader, private Async::ActionHandler {
 public:
  SubscriptionActionReader(ViewSpec view, AsyncReportReader& reader, std::unique_ptr<Subscription>& out,
                           PostOffice& office, Por::Construction::UnitFactory& factory,
                           Async::ExecutionService& service)
      : view_(std::move(view)), reader_(reader), out_(out), office_(office), factory_(factory), service_(service) {}

  std::shared_ptr<Async::Job> Read(Async::ActionConsumer& consumer, Async::ActionHandler& handler) override {
    hand_over_.Open(consumer, handler);
    return office_.Subscribe(view_, *this, out_, *this);
  }

 private:
  void OnReport(const Por::View::Unit& object) override {
    if (hand_over_.Refused()) return;
    UnitPtr copy = Por::Util::CopyUnitShared(object, factory_);
    AsyncReportReader* reader = &reader_;
    hand_over_.HandOver(Async::ActionAdaptor::Make(
        [reader, copy](Async::ActionHandler& handler) { return reader->Report(copy, handler); }));
  }

  void OnCompletion(Common::Error result) override {
    if (!result && out_) out_ = std::make_unique<SubscriptionAsynchronizer>(std::move(out_), factory_, service_);
    hand_over_.Finish(std::move(result));
  }

  const ViewSpec view_;
  AsyncReportReader& reader_;
  std::unique_ptr<Subscription>& out_;
  PostOffice& office_;
  Por::Construction::UnitFactory& factory_;
  Async::ExecutionService& service_;
  Detail::ActionHandOver hand_over_;
};

// Runs the action reader under a sequence asynchronizer; `reader` is what its actions call.
std::shared_ptr<Async::Job> RunSequence(std::unique_ptr<Async::ActionReader> actions,
                                        std::shared_ptr<AsyncReportReader> reader, Async::ActionHandler& handler) {
  auto pending = std::make_shared<std::unique_ptr<Async::ActionReader>>(std::move(actions));
  return RunOwned(
      [pending](Async::ActionHandler& h) {
        return Async::AsynchronizerImpl::MakeSequenceAsynchronizer(std::move(*pending), h);
      },
      std::move(reader), handler);
}

}  // namespace ReentrantPostOfficeImpl

using namespace ReentrantPostOfficeImpl;

std::shared_ptr<Async::Job> ReentrantPostOffice::Subscribe(const ViewSpec& view, ReportReader& initial,
                                                           std::unique_ptr<Subscription>& out,
                                                           Async::ActionHandler& handler) {
  if (!ReportOptions::IsReentrantNotifications(view.options.get())) {
    return inner_->Subscribe(view, initial, out, handler);
  }
  std::shared_ptr<AsyncReportReader> reader = MakeAsyncReportReader(initial, service_);
  auto actions = std::make_unique<SubscriptionActionReader>(view, *reader, out, *inner_, factory_, service_);
  return RunSequence(std::move(actions), std::move(reader), handler);
}

std::shared_ptr<Async::Job> ReentrantPostOffice::Report(const ViewSpec& view, ReportReader& reader,
                                                        Async::ActionHandler& handler) {
  if (!ReportOptions::IsReentrantNotifications(view.options.get())) return inner_->Report(view, reader, handler);
  std::shared_ptr<AsyncReportReader> async_reader = MakeAsyncReportReader(reader, service_);
  auto actions = std::make_unique<AsyncReport>(view, *async_reader, *inner_, factory_);
  return RunSequence(std::move(actions), std::move(async_reader), handler);
}

std::shared_ptr<AsyncReportReader> ReentrantPostOffice::MakeAsyncReportReader(ReportReader& reader,
                                                                              Async::ExecutionService& service) {
  return std::make_shared<InThreadReportReader>(std::make_shared<ReportReaderAsynchronizer>(reader), service);
}

std::shared_ptr<AsyncSubscriptionReader> ReentrantPostOffice::MakeAsyncSubscriptionReader(
    SubscriptionReader& reader, Async::ExecutionService& service) {
  return std::make_shared<InThreadSubscriptionReader>(std::make_shared<SubscriptionReaderAsynchronizer>(reader),
                                                      service);
}

}  // namespace Dml
