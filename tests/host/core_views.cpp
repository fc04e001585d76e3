#include "core_views.h"

#include <utility>

#include "async/action.h"
#include "binding/job_impl.h"
#include "communication/message_factory.h"
#include "dml/channel_keys.h"
#include "dml/client/options/report_options.h"
#include "dml/server/disposables.h"
#include "por/in_memory_unit_factory.h"
#include "por/util/copy_unit.h"

namespace velrun_test_host {

namespace V = Dml::ViewManagement;

namespace {

constexpr uint32_t kFileTag = Common::FileTag("tests/host/core_views.cpp");

Por::Construction::UnitFactory& Factory() { return *Por::Construction::InMemoryUnitFactory::Instance(); }

SharedUnit Copy(const Por::View::Unit& unit) { return SharedUnit(Por::Util::CopyUnit(unit, Factory())); }

// Lets the reader thread wait for one action of the core.
class Waiter final : public Async::ActionHandler {
 public:
  void OnCompletion(Common::Error result) override {
    std::lock_guard<std::mutex> hold(mutex_);
    result_ = std::move(result);
    done_ = true;
    // Under the lock: the waiter cannot return, and go, before this call is over.
    wake_.notify_all();
  }
  Common::Error Wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    wake_.wait(hold, [this] { return done_; });
    return result_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  Common::Error result_;
};

template <class Start>
Common::Error RunAndWait(Start start) {
  Waiter waiter;
  try {
    const std::shared_ptr<Async::Job> job = start(waiter);
    return waiter.Wait();
  } catch (const Common::Error& error) {
    return error;
  }
}

// Collects a report's objects as units, or as their streams.
template <class List>
class SnapshotReader final : public Dml::ReportReader {
 public:
  explicit SnapshotReader(List& units) : units_(units) { units_.clear(); }
  void OnReport(const Por::View::Unit& object) override { Add(units_, object); }

 private:
  static void Add(UnitList& units, const Por::View::Unit& object) { units.push_back(Copy(object)); }
  static void Add(EncodedUnits& units, const Por::View::Unit& object) { units.Add(object); }

  List& units_;
};

// The request with the default limit when it states none.
Dml::ViewSpec Limited(const Dml::ViewSpec& view) {
  if (view.options != nullptr && Dml::ReportOptions::HasLimit(view.options.get())) return view;
  return Dml::ReportOptions::WithLimit(view, kDefaultReportLimit, Factory());
}

}  // namespace

void DeferredReply::OnComplete(const Common::Error& result, const uint8_t* bytes, uint32_t count) {
  const std::shared_ptr<Communication::Conversation> conversation = conversation_.lock();
  if (conversation == nullptr) return;
  std::unique_ptr<Communication::ReplyMessage> reply =
      Communication::MessageFactoryImpl().CreateReply(result, bytes, count);
  conversation->SendReply(*reply, message_id_);
}

// Keeps one read of a core subscription going and hands each read's changes to its feed, as
// ViewUpdates of Type 0 (Key: the created object), 1 (Key and PackedUpdate) and 2 (Key). A channel's
// Keys carry its "ChannelID".
class CoreViews::Pump final : public Dml::SubscriptionReader,
                              public Async::ActionHandler,
                              public std::enable_shared_from_this<Pump> {
 public:
  Pump(CoreViews& owner, uint32_t feed, uint32_t channel, std::unique_ptr<Dml::Subscription> subscription)
      : owner_(owner), feed_(feed), channel_(channel), subscription_(std::move(subscription)) {}

  // The reads go on until Close.
  void Start() { Next(); }

  // Ends the reads: the subscription goes, and with it its pending read. Waits for a callback or a
  // read's start running on another thread; never called from the pump's own callbacks.
  void Close() {
    std::unique_ptr<Dml::Subscription> ending;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      closed_ = true;
      idle_.wait(hold, [this] { return !starting_ && busy_ == 0; });
      ending = std::move(subscription_);
    }
    ending.reset();
  }

  void OnCreated(const Por::View::Unit& object) override { Add(0, Keyed(object), nullptr); }
  void OnUpdated(const Por::View::Unit& key, const Por::View::Unit& diff) override { Add(1, Keyed(key), Copy(diff)); }
  void OnDeleted(const Por::View::Unit& key) override { Add(2, Keyed(key), nullptr); }

  void OnCompletion(Common::Error result) override {
    std::shared_ptr<Pump> keep;
    std::vector<V::ViewUpdate> batch;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      keep = std::move(self_);
      if (starting_) {
        // Completed inside Read: Next starts the next read when Read returns.
        again_ = true;
        result_ = result;
        return;
      }
      if (closed_) return;
      ++busy_;
      batch.swap(batch_);
    }
    Finish(std::move(batch), result);
    std::lock_guard<std::mutex> hold(mutex_);
    --busy_;
    idle_.notify_all();
  }

 private:
  SharedUnit Keyed(const Por::View::Unit& key) {
    std::unique_ptr<Por::Construction::Unit> copy = Por::Util::CopyUnit(key, Factory());
    if (channel_ != 0) copy->GetTraits().Add(Factory().CreateTrait(Dml::ChannelIdKey(), Factory().CreateDWord(channel_)));
    return SharedUnit(std::move(copy));
  }
  void Add(uint32_t type, SharedUnit key, SharedUnit packed) {
    V::ViewUpdate update;
    update.type = type;
    update.key = std::move(key);
    update.packedUpdate = std::move(packed);
    std::lock_guard<std::mutex> hold(mutex_);
    batch_.push_back(std::move(update));
  }

  // Hands a finished read's changes on and starts the next read (none after a failure).
  void Finish(std::vector<V::ViewUpdate> batch, const Common::Error& result) {
    if (!batch.empty()) owner_.Deliver(feed_, std::move(batch));
    if (result) {
      owner_.Fail(feed_, channel_, result);
      return;
    }
    Next();
  }

  // The caller holds a reference to the pump.
  void Next() {
    for (;;) {
      Dml::Subscription* subscription;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        if (closed_ || subscription_ == nullptr) return;
        starting_ = true;
        self_ = shared_from_this();
        subscription = subscription_.get();
      }
      std::shared_ptr<Async::Job> job;
      Common::Error thrown;
      try {
        job = subscription->Read(*this, *this);
      } catch (const Common::Error& error) {
        thrown = error;
      }
      std::vector<V::ViewUpdate> batch;
      Common::Error result;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        starting_ = false;
        idle_.notify_all();
        if (thrown) {
          self_.reset();
          again_ = true;
          result_ = thrown;
        }
        if (!again_) {
          job_ = std::move(job);
          return;
        }
        again_ = false;
        if (closed_) return;
        batch.swap(batch_);
        result = std::move(result_);
        result_ = Common::Error();
      }
      if (!batch.empty()) owner_.Deliver(feed_, std::move(batch));
      if (result) {
        owner_.Fail(feed_, channel_, result);
        return;
      }
    }
  }

  CoreViews& owner_;
  const uint32_t feed_;
  const uint32_t channel_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::unique_ptr<Dml::Subscription> subscription_;
  std::shared_ptr<Async::Job> job_;
  std::shared_ptr<Pump> self_;  // while a read runs
  std::vector<V::ViewUpdate> batch_;
  bool starting_ = false;  // Read is being called
  bool again_ = false;     // the read completed inside Read
  Common::Error result_;   // its result
  int busy_ = 0;           // completions handing changes on
  bool closed_ = false;
};

CoreViews::CoreViews(Dml::LocalDatabase& core, std::chrono::milliseconds wait)
    : core_(core), wait_(wait), timer_([this] { TimerMain(); }) {}

CoreViews::~CoreViews() { Stop(); }

Common::Error CoreViews::Report(const Dml::ViewSpec& view, EncodedUnits& snapshot) {
  SnapshotReader<EncodedUnits> reader(snapshot);
  Dml::ViewSpec limited;
  try {
    limited = Limited(view);
  } catch (const Common::Error& error) {
    return error;
  }
  return RunAndWait(
      [&](Async::ActionHandler& handler) { return core_.post_office->Report(limited, reader, handler); });
}

Common::Error CoreViews::StartPump(uint32_t feed, uint32_t channel, const Dml::ViewSpec& view,
                                   Dml::ReportReader& reader) {
  std::unique_ptr<Dml::Subscription> subscription;
  Dml::ViewSpec limited;
  try {
    limited = Limited(view);
  } catch (const Common::Error& error) {
    return error;
  }
  const Common::Error error = RunAndWait([&](Async::ActionHandler& handler) {
    return core_.post_office->Subscribe(limited, reader, subscription, handler);
  });
  if (error) return error;
  auto pump = std::make_shared<Pump>(*this, feed, channel, std::move(subscription));
  bool kept = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = feeds_.find(feed);
    if (found != feeds_.end() && !stopping_) {
      found->second.pumps[channel] = pump;
      kept = true;
    }
  }
  if (!kept) {
    // The feed closed meanwhile.
    pump->Close();
    return Dml::MakeDisposedError(VELRUN_TAG(1));
  }
  // A close racing this start finds the pump closed before its first read.
  pump->Start();
  return Common::Error();
}

Common::Error CoreViews::OpenView(const Dml::ViewSpec& view, const void* client, uint32_t& id,
                                  EncodedUnits& snapshot) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    id = next_id_++;
    feeds_[id].client = client;
  }
  SnapshotReader<EncodedUnits> reader(snapshot);
  const Common::Error error = StartPump(id, 0, view, reader);
  if (error) {
    std::lock_guard<std::mutex> hold(mutex_);
    feeds_.erase(id);
  }
  return error;
}

uint32_t CoreViews::AddSubscriber(const void* client) {
  std::lock_guard<std::mutex> hold(mutex_);
  const uint32_t id = next_id_++;
  feeds_[id].client = client;
  return id;
}

Common::Error CoreViews::AddInterest(uint32_t subscriber, const Dml::ViewSpec& view, uint32_t& interest,
                                     UnitList& content) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (feeds_.count(subscriber) == 0) return Dml::MakeDisposedError(VELRUN_TAG(2));
    interest = next_interest_++;
  }
  SnapshotReader<UnitList> reader(content);
  return StartPump(subscriber, interest, view, reader);
}

Common::Error CoreViews::RemoveInterest(uint32_t subscriber, uint32_t interest) {
  std::shared_ptr<Pump> pump;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto feed = feeds_.find(subscriber);
    if (feed == feeds_.end()) return Dml::MakeDisposedError(VELRUN_TAG(3));
    const auto found = feed->second.pumps.find(interest);
    if (found == feed->second.pumps.end()) return Common::Error();
    pump = std::move(found->second);
    feed->second.pumps.erase(found);
  }
  pump->Close();
  return Common::Error();
}

Common::Error CoreViews::CloseFeed(uint32_t id) {
  Feed closed;
  std::vector<HeldCall> held;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = feeds_.find(id);
    if (found == feeds_.end()) return Dml::MakeDisposedError(VELRUN_TAG(4));
    closed = std::move(found->second);
    feeds_.erase(found);
    closed_.insert(id);
    held = TakeHeld(id);
  }
  for (auto& [channel, pump] : closed.pumps) pump->Close();
  Answer(std::move(held));
  return Common::Error();
}

Common::Error CoreViews::Take(uint32_t id, std::vector<V::ViewUpdate>& updates) {
  updates.clear();
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = feeds_.find(id);
  if (found == feeds_.end()) {
    // A feed that closed while its read was held answers nothing more.
    if (closed_.count(id) != 0) return Common::Error();
    return Dml::MakeDisposedError(VELRUN_TAG(6));
  }
  Feed& feed = found->second;
  if (feed.queue.empty() && feed.error) return feed.error;
  updates.assign(std::make_move_iterator(feed.queue.begin()), std::make_move_iterator(feed.queue.end()));
  feed.queue.clear();
  return Common::Error();
}

void CoreViews::Hold(HeldCall call) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = feeds_.find(call.feed);
    const bool ready = found == feeds_.end() || !found->second.queue.empty() || found->second.error;
    if (!ready && !stopping_ && call.reply->Live() && wait_.count() > 0) {
      const auto deadline = std::chrono::steady_clock::now() + wait_;
      const bool earliest = held_.empty() || deadline < held_.begin()->first;
      held_.emplace(deadline, std::move(call));
      if (earliest) timer_wake_.notify_all();
      return;
    }
  }
  call.routine->Run();
}

bool CoreViews::Cancel(const void* link, uint64_t message_id, const std::function<void()>& first) {
  std::shared_ptr<DeferredReply> reply;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      if (it->second.link == link && it->second.message_id == message_id) {
        reply = std::move(it->second.reply);
        held_.erase(it);
        break;
      }
    }
  }
  if (reply == nullptr) return false;
  first();
  reply->OnComplete(Common::Error::CreateWithAnsiText(VELRUN_TAG(5), Binding::kErrorCanceled,
                                                      "The request processing operation has been canceled."),
                    nullptr, 0);
  return true;
}

void CoreViews::DropLink(const void* link) {
  std::vector<HeldCall> dropped;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto it = held_.begin(); it != held_.end();) {
      if (it->second.link == link) {
        dropped.push_back(std::move(it->second));
        it = held_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Destroyed outside the lock, unanswered.
}

std::vector<uint32_t> CoreViews::DropClient(const void* client) {
  std::vector<uint32_t> ids;
  std::vector<Feed> dropped;
  std::vector<HeldCall> held;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto it = feeds_.begin(); it != feeds_.end();) {
      if (client == nullptr || it->second.client != client) {
        ++it;
        continue;
      }
      ids.push_back(it->first);
      for (HeldCall& call : TakeHeld(it->first)) held.push_back(std::move(call));
      dropped.push_back(std::move(it->second));
      // Not kept among the closed: nobody is left to read it.
      it = feeds_.erase(it);
    }
  }
  for (Feed& feed : dropped)
    for (auto& [channel, pump] : feed.pumps) pump->Close();
  Answer(std::move(held));
  return ids;
}

void CoreViews::Stop() {
  std::map<uint32_t, Feed> feeds;
  std::vector<HeldCall> held;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_ && !timer_.joinable()) return;
    stopping_ = true;
    held = TakeHeld(0);
    feeds.swap(feeds_);
    timer_wake_.notify_all();
  }
  if (timer_.joinable()) timer_.join();
  Answer(std::move(held));
  for (auto& [id, feed] : feeds)
    for (auto& [channel, pump] : feed.pumps) pump->Close();
}

void CoreViews::Deliver(uint32_t feed, std::vector<V::ViewUpdate> updates) {
  std::vector<HeldCall> ready;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = feeds_.find(feed);
    if (found == feeds_.end()) return;
    for (V::ViewUpdate& update : updates) found->second.queue.push_back(std::move(update));
    ready = TakeHeld(feed);
  }
  Answer(std::move(ready));
}

void CoreViews::Fail(uint32_t feed, uint32_t channel, const Common::Error& error) {
  std::vector<HeldCall> ready;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = feeds_.find(feed);
    if (found == feeds_.end()) return;
    if (channel == 0) {
      found->second.error = error;
    } else {
      // The channel's end, told to the client as a channel error.
      std::unique_ptr<Por::Construction::Unit> key = Factory().CreateError(error);
      key->GetTraits().Add(Factory().CreateTrait(Dml::ChannelIdKey(), Factory().CreateDWord(channel)));
      key->GetTraits().Add(Factory().CreateTrait(Dml::ChannelErrorKey(), Factory().CreateNil()));
      V::ViewUpdate update;
      update.type = 0;
      update.key = SharedUnit(std::move(key));
      update.packedUpdate = SharedUnit(Factory().CreateNil());
      found->second.queue.push_back(std::move(update));
    }
    ready = TakeHeld(feed);
  }
  Answer(std::move(ready));
}

std::vector<HeldCall> CoreViews::TakeHeld(uint32_t feed) {
  std::vector<HeldCall> taken;
  for (auto it = held_.begin(); it != held_.end();) {
    if (feed == 0 || it->second.feed == feed) {
      taken.push_back(std::move(it->second));
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

void CoreViews::Answer(std::vector<HeldCall> calls) {
  for (HeldCall& call : calls) call.routine->Run();
}

void CoreViews::TimerMain() {
  std::unique_lock<std::mutex> hold(mutex_);
  while (!stopping_) {
    if (held_.empty()) {
      timer_wake_.wait(hold);
      continue;
    }
    const auto deadline = held_.begin()->first;
    if (std::chrono::steady_clock::now() < deadline) {
      timer_wake_.wait_until(hold, deadline);
      continue;
    }
    std::vector<HeldCall> due;
    const auto now = std::chrono::steady_clock::now();
    while (!held_.empty() && held_.begin()->first <= now) {
      due.push_back(std::move(held_.begin()->second));
      held_.erase(held_.begin());
    }
    hold.unlock();
    Answer(std::move(due));
    hold.lock();
  }
}

Common::Error CoreViews::Register(const SharedUnit& object) {
  return RunAndWait([&](Async::ActionHandler& handler) { return core_.editor->Register(object, handler); });
}

Common::Error CoreViews::Update(const SharedUnit& key, const SharedUnit& patch) {
  return RunAndWait([&](Async::ActionHandler& handler) { return core_.editor->Update(key, patch, handler); });
}

Common::Error CoreViews::Unregister(const SharedUnit& key) {
  return RunAndWait([&](Async::ActionHandler& handler) { return core_.editor->Unregister(key, handler); });
}

}  // namespace velrun_test_host
