#include "dml/server/disposables.h"

#include <vector>

#include "async/barrier.h"
#include "async/gateway_job.h"
#include "common/message_catalogue.h"
#include "dml/dml_error.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/server/disposables.cpp");

class NullPostOffice : public PostOffice {
 public:
  std::shared_ptr<Async::Job> Subscribe(const ViewSpec&, ReportReader&, std::unique_ptr<Subscription>&,
                                        Async::ActionHandler& handler) override {
    return Async::CompleteWithResult(error_, handler);
  }
  std::shared_ptr<Async::Job> Report(const ViewSpec&, ReportReader&, Async::ActionHandler& handler) override {
    return Async::CompleteWithResult(error_, handler);
  }

 private:
  const Common::Error error_ = MakeDisposedError(VELRUN_TAG(1));
};

class NullObjectEditor : public ObjectRegistry {
 public:
  std::shared_ptr<Async::Job> Register(const UnitPtr&, Async::ActionHandler& handler) override {
    return Async::CompleteWithResult(error_, handler);
  }
  std::shared_ptr<Async::Job> Update(const UnitPtr&, const UnitPtr&, Async::ActionHandler& handler) override {
    return Async::CompleteWithResult(error_, handler);
  }
  std::shared_ptr<Async::Job> Unregister(const UnitPtr&, Async::ActionHandler& handler) override {
    return Async::CompleteWithResult(error_, handler);
  }

 private:
  const Common::Error error_ = MakeDisposedError(VELRUN_TAG(2));
};

class NullPostOfficeRegistry : public PostOfficeRegistry {
 public:
  std::shared_ptr<Async::Job> Register(const ViewSpec&, PostOffice&, uint32_t&, Async::ActionHandler& handler) override {
    return Async::CompleteWithResult(error_, handler);
  }
  std::shared_ptr<Async::Job> Unregister(uint32_t, Async::ActionHandler& handler) override {
    return Async::CompleteWithResult(error_, handler);
  }

 private:
  const Common::Error error_ = MakeDisposedError(VELRUN_TAG(3));
};

// Stateless, so the barriers of disposes that outlive their registry may keep using it.
Async::BarrierErrorTracer& DisposeErrorTracer() {
  static Async::BarrierErrorTracer* tracer = new Async::BarrierErrorTracer();
  return *tracer;
}

}  // namespace

// DisposableBase

DisposableBase::DisposableBase(DisposeManager& manager) : manager_(&manager) { manager.Register(this); }

DisposableBase::~DisposableBase() {
  DisposeManager* manager = TakeManager();
  (void)manager;
}

DisposeManager* DisposableBase::TakeManager() {
  DisposeManager* manager;
  {
    Common::CriticalSection::ScopedLock scoped(&lock_);
    manager = manager_;
    manager_ = nullptr;
  }
  if (manager != nullptr) manager->Unregister(this);
  return manager;
}

bool DisposableBase::IsDisposed() const {
  Common::CriticalSection::ScopedLock scoped(&lock_);
  return manager_ == nullptr;
}

std::shared_ptr<Async::Job> AsyncDisposable::Dispose(Async::ActionHandler& handler) {
  if (TakeManager() == nullptr) return Async::CompleteWithSuccess(handler);
  return Async::RunBehindGateway(
      gateway_, [this](Async::ActionHandler& h) { return OnDispose(h); }, handler);
}

std::shared_ptr<Async::Job> SyncDisposable::Dispose(Async::ActionHandler& handler) {
  if (TakeManager() != nullptr) OnDispose();
  return Async::CompleteWithSuccess(handler);
}

// DisposableObjectRegistry

void DisposableObjectRegistry::Register(Disposable* object) {
  Common::CriticalSection::ScopedLock scoped(&lock_);
  objects_.insert(object);
}

void DisposableObjectRegistry::Unregister(Disposable* object) {
  Common::CriticalSection::ScopedLock scoped(&lock_);
  objects_.erase(object);
}

size_t DisposableObjectRegistry::GetCount() const {
  Common::CriticalSection::ScopedLock scoped(&lock_);
  return objects_.size();
}

std::shared_ptr<Async::Job> DisposableObjectRegistry::DisposeAll(Async::ActionHandler& handler) {
  Async::FullBarrier barrier(DisposeErrorTracer());
  {
    // Held while the disposes start (the lock is re-entrant: an object may unregister itself), so
    // that an object cannot be destroyed between leaving the set and its Dispose.
    Common::CriticalSection::ScopedLock scoped(&lock_);
    while (!objects_.empty()) {
      Disposable* object = *objects_.begin();
      objects_.erase(objects_.begin());
      Async::ActionAdaptor dispose([object](Async::ActionHandler& h) { return object->Dispose(h); });
      barrier.Start(dispose);
    }
  }
  return barrier.Wait(handler);
}

Common::Error MakeDisposedError(Common::LineTag tag) {
  return MakeError(tag, ErrorCode::kDisposed, Common::Msg::DmlDisposed);
}

std::shared_ptr<PostOffice> GetNullPostOffice() {
  static const auto* office = new std::shared_ptr<PostOffice>(std::make_shared<NullPostOffice>());
  return *office;
}

std::shared_ptr<ObjectRegistry> GetNullObjectEditor() {
  static const auto* editor = new std::shared_ptr<ObjectRegistry>(std::make_shared<NullObjectEditor>());
  return *editor;
}

std::shared_ptr<PostOfficeRegistry> GetNullPostOfficeRegistry() {
  static const auto* registry = new std::shared_ptr<PostOfficeRegistry>(std::make_shared<NullPostOfficeRegistry>());
  return *registry;
}

}  // namespace Dml
