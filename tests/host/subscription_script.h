// The test host's scripted subscriber side of the ViewManager (Subscribe, AddInterest and
// ReadSubscription), for the remote Dml client's channels. It reads its lines from the services'
// settings file (tests/host/service_components.h) at every call:
//
//   pull SUB ITEM ; ITEM ; ...     one answer to a ReadSubscription of subscriber SUB: the updates
//   pull SUB fail CODE             one answer failing with the error CODE
//   pull-hold MS                   a pull with no answer left waits up to MS ms for one to be
//                                  written, then answers no updates (0: at once, the default)
//
// The answers of a subscriber are taken in the order of their lines, one per pull; a test releases
// a held pull by appending its answer. An ITEM is "KIND CHANNEL [KEY [PACKED]]":
//   KIND      the update's Type (a number), or a channel event: creation, removal, error, the last
//             two optionally ":CODE" (the Key then holds that error as its value)
//   CHANNEL   the Key's "ChannelID" (a DWord), or "-" for none
//   KEY       the Key unit in one-line construction text (default Nil), or "none" for an empty unit
//   PACKED    the PackedUpdate unit (default Nil)
// Subscribe answers the first subscriber number it is given (the "view-id" line), then each next
// number; AddInterest answers interest numbers 1, 2, ... in the order of the calls.
#ifndef VELRUN_TESTS_HOST_SUBSCRIPTION_SCRIPT_H_
#define VELRUN_TESTS_HOST_SUBSCRIPTION_SCRIPT_H_

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "common/error.h"
#include "dml/view_management.h"

namespace velrun_test_host {

class SubscriptionScript {
 public:
  explicit SubscriptionScript(std::string settings_path) : settings_path_(std::move(settings_path)) {}

  // The number of the next subscriber, counted from `first`.
  uint32_t NextSubscriber(uint32_t first);
  uint32_t NextInterest();
  // Fills `content` with the subscriber's next answer (waiting for it as the script says) and gives
  // that answer's error.
  Common::Error Pull(uint32_t subscriber, Dml::ViewManagement::SubscriptionContent& content);
  // Ends every wait at once, and all later ones: the host is stopping.
  void Stop();

 private:
  struct Answer;
  const std::string settings_path_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  uint32_t subscribers_ = 0;
  uint32_t interests_ = 0;
  std::map<uint32_t, size_t> taken_;  // answers taken, by subscriber
};

}  // namespace velrun_test_host

#endif  // VELRUN_TESTS_HOST_SUBSCRIPTION_SCRIPT_H_
