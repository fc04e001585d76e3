// Disposable objects: what a core hands out (facades, server views) registers with the core's
// dispose manager when it is made, so that shutting the core down cuts all of it off at once. A
// disposed facade answers every request with 0xFC0017 "DML: Cannot access a disposed object.".
#ifndef VELRUN_DML_SERVER_DISPOSABLES_H_
#define VELRUN_DML_SERVER_DISPOSABLES_H_

#include <memory>
#include <set>

#include "async/action.h"
#include "async/gateway.h"
#include "common/sync.h"
#include "dml/post_office.h"

namespace Dml {

class Disposable : public Common::NonCopyable {
 public:
  // Cuts the object off; a second call completes at once with success.
  virtual std::shared_ptr<Async::Job> Dispose(Async::ActionHandler& handler) = 0;
};

class DisposeManager : public Common::NonCopyable {
 public:
  virtual void Register(Disposable* object) = 0;
  // Unknown objects are ignored.
  virtual void Unregister(Disposable* object) = 0;
};

// Registers with the manager at construction; unregisters when disposed, or when destroyed while
// still live. Dispose unregisters whoever calls it, so the manager never keeps a disposed object.
class DisposableBase : public Disposable {
 public:
  explicit DisposableBase(DisposeManager& manager);
  ~DisposableBase() override;

 protected:
  // The manager, cleared: null when the object was disposed before. Unregisters it.
  DisposeManager* TakeManager();
  bool IsDisposed() const;

  mutable Common::CriticalSection lock_;

 private:
  DisposeManager* manager_;
};

// OnDispose runs behind the object's own gateway.
class AsyncDisposable : public DisposableBase {
 public:
  using DisposableBase::DisposableBase;
  std::shared_ptr<Async::Job> Dispose(Async::ActionHandler& handler) override;

 protected:
  virtual std::shared_ptr<Async::Job> OnDispose(Async::ActionHandler& handler) = 0;

 private:
  Async::Gateway gateway_;
};

// OnDispose runs inside the call.
class SyncDisposable : public DisposableBase {
 public:
  using DisposableBase::DisposableBase;
  std::shared_ptr<Async::Job> Dispose(Async::ActionHandler& handler) override;

 protected:
  virtual void OnDispose() {}
};

// A core's dispose manager.
class DisposableObjectRegistry : public DisposeManager {
 public:
  void Register(Disposable* object) override;
  void Unregister(Disposable* object) override;
  size_t GetCount() const;

  // Disposes every registered object side by side; the job ends when all disposes have ended
  // (failures other than cancellations are traced at level 4). Success at once when empty.
  std::shared_ptr<Async::Job> DisposeAll(Async::ActionHandler& handler);

 private:
  mutable Common::CriticalSection lock_;
  std::set<Disposable*> objects_;
};

// A facade's target, switched to a null object when the facade is disposed. A request that read
// the old target keeps using it.
template <class T>
class SwitchableTarget {
 public:
  explicit SwitchableTarget(std::shared_ptr<T> target) : target_(std::move(target)) {}
  std::shared_ptr<T> Get() const {
    Common::CriticalSection::ScopedLock scoped(&lock_);
    return target_;
  }
  void Switch(std::shared_ptr<T> target) {
    {
      Common::CriticalSection::ScopedLock scoped(&lock_);
      target_.swap(target);
    }
  }

 private:
  mutable Common::CriticalSection lock_;
  std::shared_ptr<T> target_;
};

// The objects every disposed facade switches to: each answers at once with 0xFC0017. One shared
// instance of each lives as long as the process.
Common::Error MakeDisposedError(Common::LineTag tag);
std::shared_ptr<PostOffice> GetNullPostOffice();
std::shared_ptr<ObjectRegistry> GetNullObjectEditor();
std::shared_ptr<PostOfficeRegistry> GetNullPostOfficeRegistry();

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_DISPOSABLES_H_
