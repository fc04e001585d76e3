// The test host's views of the Dml core it serves (--core): reports, dynamic views and channeled
// subscribers over the core's post office, and writes through its editor.
//
// A dynamic view and a subscriber are each a feed: a queue of ViewUpdates that pumps fill, one pump
// per core subscription (the view's, or one per interest of the subscriber, whose updates carry
// the interest in their Key's "ChannelID"). Views and subscribers take their ids from one counter.
// A call that reads a feed (AcquireUpdates, ReadSubscription) is held while the feed is empty: it
// is answered as soon as changes arrive, when its feed closes, or with an empty list once the
// bounded wait has passed; a cancel of it, or the end of its link, ends it. Held calls wait on
// nothing but one timer thread, so they hold neither their link's reader nor any other link.
// Views and subscribers belong to the client whose link opened them and close when its last link
// ended, so a client that died without closing them holds nothing.
#ifndef VELRUN_TESTS_HOST_CORE_VIEWS_H_
#define VELRUN_TESTS_HOST_CORE_VIEWS_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "binding/conversation.h"
#include "binding/routine.h"
#include "common/error.h"
#include "dml/server/local_database.h"
#include "dml/view_management.h"
#include "encoded_units.h"

namespace velrun_test_host {

using SharedUnit = std::shared_ptr<const Por::View::Unit>;
using UnitList = std::vector<SharedUnit>;

// The limit of a report whose options state none, as the remote client states it by default.
constexpr uint32_t kDefaultReportLimit = 2000;

// Sends a routine's reply on its conversation later, if the conversation still lives.
class DeferredReply final : public Core::CompletionHandler {
 public:
  DeferredReply(std::weak_ptr<Communication::Conversation> conversation, uint64_t message_id)
      : conversation_(std::move(conversation)), message_id_(message_id) {}
  void OnComplete(const Common::Error& result, const uint8_t* bytes, uint32_t count) override;
  bool Live() const { return !conversation_.expired(); }

 private:
  const std::weak_ptr<Communication::Conversation> conversation_;
  const uint64_t message_id_;
};

// A call waiting for its feed: its routine reads the feed when run and answers through `reply`.
struct HeldCall {
  const void* link = nullptr;  // the link it came on
  uint64_t message_id = 0;
  uint32_t feed = 0;
  std::unique_ptr<Core::Routine> routine;
  std::shared_ptr<DeferredReply> reply;
};

class CoreViews {
 public:
  // `core` must outlive this object; `wait` bounds how long a read of an empty feed is held.
  CoreViews(Dml::LocalDatabase& core, std::chrono::milliseconds wait);
  // Stop().
  ~CoreViews();

  // The snapshot of a report on the core (limited to kDefaultReportLimit when the options state no
  // limit).
  Common::Error Report(const Dml::ViewSpec& view, EncodedUnits& snapshot);
  // A dynamic view of `client` (see LinkInfo): its snapshot and its feed's id.
  Common::Error OpenView(const Dml::ViewSpec& view, const void* client, uint32_t& id, EncodedUnits& snapshot);
  // Closes a view or a subscriber: its subscriptions end and its held reads answer what is left.
  Common::Error CloseFeed(uint32_t id);
  // A subscriber of `client` without interests.
  uint32_t AddSubscriber(const void* client);
  Common::Error AddInterest(uint32_t subscriber, const Dml::ViewSpec& view, uint32_t& interest, UnitList& content);
  Common::Error RemoveInterest(uint32_t subscriber, uint32_t interest);
  // Moves the feed's queued updates into `updates`; an unknown feed, or one whose view failed with
  // nothing left, gives its error.
  Common::Error Take(uint32_t id, std::vector<Dml::ViewManagement::ViewUpdate>& updates);
  // Runs the call's routine now when its feed has something to answer (or is gone, or the link is
  // gone), else when it has, or when the wait has passed.
  void Hold(HeldCall call);
  // Ends a held call with 0xAD0007 after running `first` (which answers the cancel); false when no
  // such call is held.
  bool Cancel(const void* link, uint64_t message_id, const std::function<void()>& first);
  // Forgets the held calls of a link that ended (nothing can be answered on it).
  void DropLink(const void* link);
  // Closes the views and subscribers (and so their interests) that `client` opened, as CloseView
  // and Unsubscribe would: its links ended. Their ids.
  std::vector<uint32_t> DropClient(const void* client);
  // Answers every held call, ends every subscription and the timer: the host is stopping.
  void Stop();

  // The core's editor.
  Common::Error Register(const SharedUnit& object);
  Common::Error Update(const SharedUnit& key, const SharedUnit& patch);
  Common::Error Unregister(const SharedUnit& key);

 private:
  class Pump;
  struct Feed {
    const void* client = nullptr;  // whose links opened it
    std::deque<Dml::ViewManagement::ViewUpdate> queue;
    Common::Error error;  // a view's subscription failed
    std::map<uint32_t, std::shared_ptr<Pump>> pumps;  // by channel (0: the view's own)
  };

  // Called by the pumps.
  void Deliver(uint32_t feed, std::vector<Dml::ViewManagement::ViewUpdate> updates);
  void Fail(uint32_t feed, uint32_t channel, const Common::Error& error);
  // Subscribes on the core, `reader` taking the initial report, and starts the pump that feeds `feed`
  // (under `channel`).
  Common::Error StartPump(uint32_t feed, uint32_t channel, const Dml::ViewSpec& view, Dml::ReportReader& reader);
  // The held calls of `feed` (all of them for 0), taken out of the table; under mutex_.
  std::vector<HeldCall> TakeHeld(uint32_t feed);
  void TimerMain();
  static void Answer(std::vector<HeldCall> calls);

  Dml::LocalDatabase& core_;
  const std::chrono::milliseconds wait_;
  std::mutex mutex_;
  std::condition_variable timer_wake_;
  bool stopping_ = false;
  uint32_t next_id_ = 1;
  uint32_t next_interest_ = 1;
  std::map<uint32_t, Feed> feeds_;
  std::set<uint32_t> closed_;  // feeds closed by the client
  std::multimap<std::chrono::steady_clock::time_point, HeldCall> held_;
  std::thread timer_;
};

}  // namespace velrun_test_host

#endif  // VELRUN_TESTS_HOST_CORE_VIEWS_H_
