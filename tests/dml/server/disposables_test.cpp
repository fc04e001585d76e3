#include "dml/server/disposables.h"

#include <gtest/gtest.h>

#include "dml/dml_error.h"
#include "dml/server/core_storage.h"
#include "dml/server/disposable_facades.h"
#include "dml/server/server_fixtures.h"

namespace {

using namespace ServerTest;
using DmlTest::RunSync;
using Por::Testing::Comp;
using Por::Testing::DW;
using Por::Testing::Nil;

// Inner targets that log the calls reaching them and answer success (Subscribe hands out a
// subscription unless told to fail).
struct Inner : Dml::PostOffice, Dml::ObjectRegistry, Dml::PostOfficeRegistry {
  struct NoSubscription : Dml::Subscription {
    std::shared_ptr<Async::Job> Read(Dml::SubscriptionReader&, Async::ActionHandler& h) override {
      return Async::CompleteWithSuccess(h);
    }
  };
  std::shared_ptr<Async::Job> Subscribe(const Dml::ViewSpec&, Dml::ReportReader&,
                                        std::unique_ptr<Dml::Subscription>& out, Async::ActionHandler& h) override {
    calls.push_back("Subscribe");
    if (fail) return Async::CompleteWithResult(Common::Error::Create(1, 0xFC0042), h);
    out = std::make_unique<NoSubscription>();
    return Async::CompleteWithSuccess(h);
  }
  std::shared_ptr<Async::Job> Report(const Dml::ViewSpec&, Dml::ReportReader&, Async::ActionHandler& h) override {
    calls.push_back("Report");
    return Async::CompleteWithSuccess(h);
  }
  std::shared_ptr<Async::Job> Register(const Dml::UnitPtr&, Async::ActionHandler& h) override {
    calls.push_back("Register");
    return Async::CompleteWithSuccess(h);
  }
  std::shared_ptr<Async::Job> Update(const Dml::UnitPtr&, const Dml::UnitPtr&, Async::ActionHandler& h) override {
    calls.push_back("Update");
    return Async::CompleteWithSuccess(h);
  }
  std::shared_ptr<Async::Job> Unregister(const Dml::UnitPtr&, Async::ActionHandler& h) override {
    calls.push_back("Unregister");
    return Async::CompleteWithSuccess(h);
  }
  std::shared_ptr<Async::Job> Register(const Dml::ViewSpec&, Dml::PostOffice&, uint32_t& id,
                                       Async::ActionHandler& h) override {
    calls.push_back("RegisterOffice");
    id = 5;
    return Async::CompleteWithSuccess(h);
  }
  std::shared_ptr<Async::Job> Unregister(uint32_t, Async::ActionHandler& h) override {
    calls.push_back("UnregisterOffice");
    return Async::CompleteWithSuccess(h);
  }
  std::vector<std::string> calls;
  bool fail = false;
};

struct NullReader : Dml::ReportReader {
  void OnReport(const Por::View::Unit&) override {}
};

struct Facades {
  Facades()
      : inner(std::make_shared<Inner>()),
        office(std::shared_ptr<Dml::PostOffice>(inner, inner.get()), manager),
        editor(std::shared_ptr<Dml::ObjectRegistry>(inner, inner.get()), manager),
        registry(std::shared_ptr<Dml::PostOfficeRegistry>(inner, inner.get()), manager) {}

  // Every request through the three facades; their results in order.
  std::vector<uint32_t> CallAll() {
    NullReader reader;
    std::unique_ptr<Dml::Subscription> subscription;
    uint32_t id = 0;
    Dml::ViewSpec view(pattern, nullptr);
    std::vector<uint32_t> codes;
    for (const auto& call : std::vector<std::function<std::shared_ptr<Async::Job>(Async::ActionHandler&)>>{
             [&](Async::ActionHandler& h) { return office.Subscribe(view, reader, subscription, h); },
             [&](Async::ActionHandler& h) { return office.Report(view, reader, h); },
             [&](Async::ActionHandler& h) { return editor.Register(Obj(1), h); },
             [&](Async::ActionHandler& h) { return editor.Update(pattern, pattern, h); },
             [&](Async::ActionHandler& h) { return editor.Unregister(pattern, h); },
             [&](Async::ActionHandler& h) { return registry.Register(view, office, id, h); },
             [&](Async::ActionHandler& h) { return registry.Unregister(id, h); }}) {
      codes.push_back(RunSync(call).GetCode());
    }
    return codes;
  }

  Dml::UnitPtr pattern = DmlTest::Share(Comp({{"n", DW(1)}}));
  std::shared_ptr<Inner> inner;
  Dml::DisposableObjectRegistry manager;
  Dml::DisposableServerPostOffice office;
  Dml::DisposableObjectEditor editor;
  Dml::DisposablePostOfficeRegistry registry;
};

TEST(Disposables, DisposeAllCutsEveryFacadeOff) {
  Facades f;
  EXPECT_EQ(f.manager.GetCount(), 3u);
  EXPECT_EQ(f.CallAll(), std::vector<uint32_t>(7, 0));
  EXPECT_EQ(f.inner->calls.size(), 7u);

  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return f.manager.DisposeAll(h); }));
  EXPECT_EQ(f.manager.GetCount(), 0u);
  EXPECT_EQ(f.CallAll(), std::vector<uint32_t>(7, Dml::ErrorCode::kDisposed));
  EXPECT_EQ(f.inner->calls.size(), 7u);
  // Disposing again, one by one, completes at once.
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return f.office.Dispose(h); }));
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return f.manager.DisposeAll(h); }));
}

TEST(Disposables, ADisposeByAnyoneUnregistersAndADestroyedLiveObjectToo) {
  Dml::DisposableObjectRegistry manager;
  auto inner = std::make_shared<Inner>();
  {
    Dml::DisposableObjectEditor kept(std::shared_ptr<Dml::ObjectRegistry>(inner, inner.get()), manager);
    {
      Dml::DisposableObjectEditor dropped(std::shared_ptr<Dml::ObjectRegistry>(inner, inner.get()), manager);
      EXPECT_EQ(manager.GetCount(), 2u);
    }
    EXPECT_EQ(manager.GetCount(), 1u);
    EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return kept.Dispose(h); }));
    EXPECT_EQ(manager.GetCount(), 0u);
  }
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return manager.DisposeAll(h); }));
}

TEST(Disposables, RequestsThatNeverReachTheInnerTarget) {
  Facades f;
  NullReader reader;
  std::unique_ptr<Dml::Subscription> out;
  // Neither pattern nor options.
  Dml::ViewSpec empty;
  EXPECT_EQ(RunSync([&](Async::ActionHandler& h) { return f.office.Report(empty, reader, h); }).GetCode(),
            Dml::ErrorCode::kEmptyRequest);
  EXPECT_EQ(RunSync([&](Async::ActionHandler& h) { return f.office.Subscribe(empty, reader, out, h); }).GetCode(),
            Dml::ErrorCode::kEmptyRequest);
  // Patches that change nothing.
  Dml::UnitPtr empty_diff = DmlTest::Share(Por::Testing::With(Nil(), "EmptyDiff", Nil()));
  Dml::UnitPtr stamp_only =
      DmlTest::Share(Por::Testing::With(Comp({{"DmlTimeStamp", Por::Testing::SQW(3)}}), "PackedDiff", Nil()));
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return f.editor.Update(f.pattern, empty_diff, h); }));
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return f.editor.Update(f.pattern, stamp_only, h); }));
  EXPECT_TRUE(f.inner->calls.empty());
  // Options without a pattern pass.
  Dml::ViewSpec options_only(nullptr, DmlTest::Share(Comp({})));
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return f.office.Report(options_only, reader, h); }));
  EXPECT_EQ(f.inner->calls, (std::vector<std::string>{"Report"}));
}

TEST(Disposables, SubscribeFillsTheSlotOnlyOnSuccess) {
  Facades f;
  NullReader reader;
  Dml::ViewSpec view(f.pattern, nullptr);
  std::unique_ptr<Dml::Subscription> out;
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return f.office.Subscribe(view, reader, out, h); }));
  ASSERT_NE(out, nullptr);
  Dml::Subscription* before = out.get();
  f.inner->fail = true;
  EXPECT_EQ(RunSync([&](Async::ActionHandler& h) { return f.office.Subscribe(view, reader, out, h); }).GetCode(),
            0xFC0042u);
  EXPECT_EQ(out.get(), before);
  // A subscription made before the shutdown still reads (its server view answers for itself).
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return f.manager.DisposeAll(h); }));
  LoggingSubscriptionReader subscriber;
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return out->Read(subscriber, h); }));
}

}  // namespace

namespace {

// Synchronous disposables run OnDispose inside Dispose, once.
TEST(Disposables, SyncDisposableRunsOnDisposeOnce) {
  struct Counting : Dml::SyncDisposable {
    using SyncDisposable::SyncDisposable;
    void OnDispose() override { ++disposed; }
    int disposed = 0;
  };
  Dml::DisposableObjectRegistry manager;
  Counting object(manager);
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return manager.DisposeAll(h); }));
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return object.Dispose(h); }));
  EXPECT_EQ(object.disposed, 1);
}

// A face that logs when it is made and dropped.
template <class T>
struct Face : T {
  Face(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {
    log.push_back("make " + this->name);
  }
  ~Face() override { log.push_back("drop " + name); }
  std::vector<std::string>& log;
  std::string name;
};

struct NoTriggers : Dml::TriggerRegistry {
  std::shared_ptr<Async::Job> Register(const Dml::ViewSpec&, std::shared_ptr<Dml::Trigger>, uint32_t&,
                                       Async::ActionHandler& h) override {
    return Async::CompleteWithSuccess(h);
  }
  std::shared_ptr<Async::Job> Unregister(uint32_t, Async::ActionHandler& h) override {
    return Async::CompleteWithSuccess(h);
  }
};

struct LoggingCore : Dml::ServerCore {
  std::unique_ptr<Dml::ObjectRegistry> CreateObjectEditor() override {
    return std::make_unique<Face<Inner>>(log, "editor");
  }
  std::unique_ptr<Dml::PostOffice> CreatePostOffice() override { return std::make_unique<Face<Inner>>(log, "office"); }
  std::unique_ptr<Dml::PostOfficeRegistry> CreatePostOfficeRegistry() override {
    return std::make_unique<Face<Inner>>(log, "registry");
  }
  std::unique_ptr<Dml::TriggerRegistry> CreateTriggerRegistry() override {
    return std::make_unique<Face<NoTriggers>>(log, "triggers");
  }
  Dml::Monitoring::DmlObserverRegistry* GetDmlActivityMonitor() override { return nullptr; }
  void Shutdown() override {}
  std::vector<std::string> log;
};

// The faces of a server core, made in order and destroyed in the reverse order.
TEST(Services, MakesTheFourFacesAndDestroysThemInReverse) {
  LoggingCore core;
  {
    Dml::Services services(core, Por::Testing::F());
    EXPECT_EQ(&services.GetUnitFactory(), &Por::Testing::F());
    EXPECT_NE(services.GetPostOffice(), nullptr);
    EXPECT_NE(services.GetObjectRegistry(), nullptr);
    EXPECT_NE(services.GetPostOfficeRegistry(), nullptr);
    EXPECT_NE(services.GetTriggerRegistry(), nullptr);
  }
  EXPECT_EQ(core.log, (std::vector<std::string>{"make office", "make editor", "make registry", "make triggers",
                                                "drop triggers", "drop registry", "drop editor", "drop office"}));
}

}  // namespace
