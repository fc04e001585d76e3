#include "dml/server/server_view.h"

#include <atomic>
#include <thread>

#include "async/job_blocks.h"
#include "async/job_control.h"
#include "async/semaphore.h"
#include "common/message_catalogue.h"
#include "common/sync.h"
#include "dml/object_key.h"
#include "por/util/copy_unit.h"
#include "por/util/diff.h"
#include "por/util/paths.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/util/unit_compare.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/server/server_view.cpp");

// One read of a server view into its own endpoint. Keeps itself, the endpoint and the content
// reader until it has reported; then it releases whoever waits for it.
class PendingReadJob final : public Async::BaseJob,
                             public Async::ActionHandler,
                             public std::enable_shared_from_this<PendingReadJob> {
 public:
  PendingReadJob(std::shared_ptr<ContentReader> reader, std::unique_ptr<PresentationEndpoint> endpoint,
                 Async::ActionHandler& handler)
      : reader_(std::move(reader)), endpoint_(std::move(endpoint)), handler_(handler) {}

  void Start() {
    self_ = shared_from_this();
    Async::ActionAdaptor read([this](Async::ActionHandler& h) { return reader_->Read(*endpoint_, h); });
    control_.Start(read, *this, nullptr);  // errors pass unchanged
  }

  void Cancel() override { control_.Cancel(); }
  Async::EntityDescription Describe() override {
    return Async::EntityDescription(VELRUN_TAG(1), Common::CatalogueText(Common::Msg::DmlServerViewRead));
  }

  void OnCompletion(Common::Error result) override {
    std::shared_ptr<PendingReadJob> self = std::move(self_);
    // The read is over: nothing of the core is held past this point, so a handler that closes the
    // core (dropping the last hold on its database) finds no read holding a part of it.
    endpoint_.reset();
    reader_.reset();
    {
      Common::CriticalSection::ScopedLock scoped(&lock_);
      delivering_ = std::this_thread::get_id();
    }
    handler_.OnCompletion(std::move(result));
    Async::ActionHandler* waiter;
    {
      Common::CriticalSection::ScopedLock scoped(&lock_);
      finished_ = true;
      waiter = waiter_;
      waiter_ = nullptr;
    }
    if (waiter != nullptr) waiter->OnCompletion(Common::Error());
  }

  // True when the read has ended already, or when its handler is running on the calling thread (a
  // close from inside the handler cannot wait for it to return); otherwise `waiter` is called once
  // the handler has returned.
  bool SetWaiter(Async::ActionHandler& waiter) {
    Common::CriticalSection::ScopedLock scoped(&lock_);
    if (finished_ || delivering_ == std::this_thread::get_id()) return true;
    waiter_ = &waiter;
    return false;
  }

 private:
  std::shared_ptr<ContentReader> reader_;
  std::unique_ptr<PresentationEndpoint> endpoint_;
  Async::ActionHandler& handler_;
  Async::JobControl control_;
  Common::CriticalSection lock_;
  bool finished_ = false;
  std::thread::id delivering_;  // the thread calling the handler, once the read is over
  Async::ActionHandler* waiter_ = nullptr;
  std::shared_ptr<PendingReadJob> self_;
};

// The end of a view's close: releases the content reader, then completes the caller's handler.
class CloseJob final : public Async::BaseJob, public Async::ActionHandler {
 public:
  CloseJob(std::shared_ptr<ContentReader> reader, Async::ActionHandler& handler)
      : reader_(std::move(reader)), handler_(handler) {}
  void Cancel() override {}
  Async::EntityDescription Describe() override {
    return Async::EntityDescription(VELRUN_TAG(2), Common::CatalogueText(Common::Msg::DmlViewShutdown));
  }
  void OnCompletion(Common::Error result) override {
    std::shared_ptr<CloseJob> self = std::move(self_);
    reader_.reset();
    handler_.OnCompletion(std::move(result));
  }
  std::shared_ptr<CloseJob> self_;

 private:
  std::shared_ptr<ContentReader> reader_;
  Async::ActionHandler& handler_;
};

// Lets a thread wait for the end of a read; the waiter may go as soon as it is set.
class ReadEnd final : public Async::ActionHandler {
 public:
  void OnCompletion(Common::Error) override {
    std::shared_ptr<Common::Event> done = done_;
    done->Set();
  }
  void Wait() { done_->Wait(); }

 private:
  const std::shared_ptr<Common::Event> done_ = std::make_shared<Common::Event>(true, false);
};

class ServerView final : public Subscription, public Disposable {
 public:
  ServerView(std::unique_ptr<ContentReader> reader, DisposeManager& disposables, const PresentationSettings& settings)
      : reader_(std::move(reader)), settings_(settings), disposables_(&disposables) {
    disposables.Register(this);
  }

  // A read still parked ends as a close would end it, with the cancellation, before the view goes.
  ~ServerView() override {
    DisposeManager* disposables;
    std::shared_ptr<PendingReadJob> pending;
    {
      Common::CriticalSection::ScopedLock scoped(&lock_);
      disposables = disposables_;
      disposables_ = nullptr;
      pending = pending_read_.lock();
    }
    if (disposables != nullptr) disposables->Unregister(this);
    if (!pending) return;
    pending->Cancel();
    ReadEnd end;
    if (!pending->SetWaiter(end)) end.Wait();
  }

  std::shared_ptr<Async::Job> Read(SubscriptionReader& subscriber, Async::ActionHandler& handler) override {
    // The read keeps its own reference to the content reader, so a racing Dispose cannot release it
    // under the read.
    std::shared_ptr<ContentReader> reader;
    {
      Common::CriticalSection::ScopedLock scoped(&lock_);
      if (!closed_) reader = reader_;
    }
    if (!reader) return Async::CompleteWithResult(MakeDisposedError(VELRUN_TAG(3)), handler);
    auto job = std::make_shared<PendingReadJob>(std::move(reader), settings_.MakeEndpoint(subscriber), handler);
    job->Start();
    bool closed;
    {
      Common::CriticalSection::ScopedLock scoped(&lock_);
      closed = closed_;
      if (!closed) pending_read_ = job;
    }
    // Closed while the read started: the close did not see this read, so it is cancelled here.
    if (closed) job->Cancel();
    return job;
  }

  // Dispose unregisters the view whoever calls it.
  std::shared_ptr<Async::Job> Dispose(Async::ActionHandler& handler) override {
    std::shared_ptr<ContentReader> reader;
    std::shared_ptr<PendingReadJob> pending;
    DisposeManager* disposables;
    {
      Common::CriticalSection::ScopedLock scoped(&lock_);
      reader = std::move(reader_);
      closed_ = true;
      disposables = disposables_;
      disposables_ = nullptr;
      pending = pending_read_.lock();
      pending_read_.reset();
    }
    if (disposables != nullptr) disposables->Unregister(this);
    auto close = std::make_shared<CloseJob>(std::move(reader), handler);
    close->self_ = close;
    if (!pending) {
      close->OnCompletion(Common::Error());
      return nullptr;
    }
    pending->Cancel();
    if (pending->SetWaiter(*close)) {
      close->OnCompletion(Common::Error());
      return nullptr;
    }
    return close;
  }

 private:
  std::shared_ptr<ContentReader> reader_;
  const PresentationSettings settings_;
  Common::CriticalSection lock_;
  std::weak_ptr<PendingReadJob> pending_read_;
  bool closed_ = false;
  DisposeManager* disposables_;
};

}  // namespace

std::unique_ptr<Subscription> MakeServerView(std::unique_ptr<ContentReader> reader, DisposeManager& disposables,
                                             const PresentationSettings& settings) {
  return std::make_unique<ServerView>(std::move(reader), disposables, settings);
}

bool OptionalUnitsEqual(const Por::View::Unit* a, const Por::View::Unit* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return Por::Util::UnitsEqual(*a, *b);
}

void DeliverObjectChange(SubscriptionReader& reader, const Por::View::Unit* before, const Por::View::Unit* after,
                         Por::Construction::UnitFactory& factory) {
  if (OptionalUnitsEqual(before, after)) return;
  if (before == nullptr) {
    reader.OnCreated(*after);
    return;
  }
  const Por::View::Unit& old_key = GetObjectKey(*before);
  if (after == nullptr) {
    reader.OnDeleted(old_key);
    return;
  }
  if (Por::Util::UnitsEqual(old_key, GetObjectKey(*after))) {
    std::unique_ptr<Por::Construction::Unit> diff = Por::Util::CreatePackedDiff(*before, *after, factory);
    reader.OnUpdated(old_key, *diff);
    return;
  }
  reader.OnDeleted(old_key);
  reader.OnCreated(*after);
}

void RemoveExtensionTraits(Por::Construction::Unit& pattern, const Common::WString& path, const Por::NameRef& name) {
  Por::Util::RemoveTraits(Por::Util::GetConstructionUnitByPath(path, pattern), name);
  Common::WString current = path;
  for (;;) {
    Por::Construction::Unit& unit = Por::Util::GetConstructionUnitByPath(current, pattern);
    if (Por::Util::HasTraits(unit) || Por::Util::HasProperties(unit)) return;
    Common::WString holder = current;
    Por::NameRef last = Por::Util::SplitPath(holder);
    if (last.IsEmpty()) return;
    Por::Util::RemoveProperty(Por::Util::GetConstructionUnitByPath(holder, pattern), last);
    current = holder;
  }
}

ViewSpec CopyViewSpec(const ViewSpec& view, Por::Construction::UnitFactory& factory) {
  if (!view.pattern) return ViewSpec();
  return ViewSpec(std::shared_ptr<const Por::View::Unit>(Por::Util::CopyUnit(*view.pattern, factory)), nullptr);
}

std::shared_ptr<Async::Job> RunWithSuccessCallback(Async::Action& action, Async::ActionHandler& handler,
                                                   std::function<void()> on_success) {
  class Run final : public Async::Detail::CustomActionSuccessHandler {
   public:
    Run(std::function<void()> on_success, Async::ActionHandler& target)
        : CustomActionSuccessHandler(std::move(on_success), &target) {}
    void OnCompletion(Common::Error result) override {
      std::unique_ptr<Run> self(this);
      CustomActionSuccessHandler::OnCompletion(std::move(result));
    }
  };
  return action.Execute(*new Run(std::move(on_success), handler));
}

}  // namespace Dml
