#include "subscription_script.h"

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "dml/channel_keys.h"
#include "por/in_memory_unit_factory.h"
#include "service_components.h"

namespace velrun_test_host {

namespace V = Dml::ViewManagement;

struct SubscriptionScript::Answer {
  std::vector<V::ViewUpdate> updates;
  Common::Error error;
};

namespace {

constexpr uint32_t kFileTag = Common::FileTag("tests/host/subscription_script.cpp");

Por::Construction::UnitFactory& Factory() { return *Por::Construction::InMemoryUnitFactory::Instance(); }

std::unique_ptr<Por::Construction::Unit> UnitOrNil(const std::string& text) {
  std::unique_ptr<Por::Construction::Unit> unit = text.empty() ? nullptr : ParseUnit(text);
  return unit ? std::move(unit) : Factory().CreateNil();
}

void AddTrait(Por::Construction::Unit& unit, const Por::NameRef& name, std::unique_ptr<Por::Construction::Unit> value) {
  unit.GetTraits().Add(Factory().CreateTrait(name, std::move(value)));
}

// "KIND CHANNEL [KEY [PACKED]]" (subscription_script.h).
V::ViewUpdate ParseUpdate(const std::string& item) {
  std::istringstream words(item);
  std::string kind, channel, key, packed;
  words >> kind >> channel >> key >> packed;
  V::ViewUpdate update;
  update.type = 0;
  const std::string event = kind.substr(0, kind.find(':'));
  const bool is_event = event == "creation" || event == "removal" || event == "error";
  if (!is_event) update.type = static_cast<uint32_t>(std::stoul(kind, nullptr, 0));
  if (key == "none") {
    update.key = nullptr;
  } else {
    std::unique_ptr<Por::Construction::Unit> unit;
    const size_t colon = kind.find(':');
    if (is_event && colon != std::string::npos) {
      const uint32_t code = static_cast<uint32_t>(std::stoul(kind.substr(colon + 1), nullptr, 16));
      unit = Factory().CreateError(
          Common::Error::CreateWithAnsiText(VELRUN_TAG(1), code, "channel failure scripted by the test host"));
    } else {
      unit = UnitOrNil(key);
    }
    if (channel != "-") AddTrait(*unit, Dml::ChannelIdKey(), Factory().CreateDWord(static_cast<uint32_t>(std::stoul(channel))));
    if (event == "creation") AddTrait(*unit, Dml::ChannelCreationKey(), Factory().CreateNil());
    if (event == "removal") AddTrait(*unit, Dml::ChannelRemovalKey(), Factory().CreateNil());
    if (event == "error") AddTrait(*unit, Dml::ChannelErrorKey(), Factory().CreateNil());
    update.key = std::move(unit);
  }
  update.packedUpdate = UnitOrNil(packed);
  return update;
}

}  // namespace

uint32_t SubscriptionScript::NextSubscriber(uint32_t first) {
  std::lock_guard<std::mutex> hold(mutex_);
  return first + subscribers_++;
}

uint32_t SubscriptionScript::NextInterest() {
  std::lock_guard<std::mutex> hold(mutex_);
  return ++interests_;
}

void SubscriptionScript::Stop() {
  std::lock_guard<std::mutex> hold(mutex_);
  stopping_ = true;
  stopped_.notify_all();
}

Common::Error SubscriptionScript::Pull(uint32_t subscriber, V::SubscriptionContent& content) {
  content.topicUpdates.clear();
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    // The script as the file holds it now: this subscriber's answers and the hold.
    std::vector<std::string> answers;
    long hold_ms = 0;
    {
      std::ifstream file(settings_path_);
      std::string line;
      while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "pull-hold") {
          words >> hold_ms;
        } else if (key == "pull") {
          uint32_t number = 0;
          if (!(words >> number) || number != subscriber) continue;
          std::string rest;
          std::getline(words >> std::ws, rest);
          answers.push_back(rest);
        }
      }
    }
    std::unique_lock<std::mutex> hold(mutex_);
    size_t& taken = taken_[subscriber];
    if (taken < answers.size()) {
      const std::string text = answers[taken++];
      hold.unlock();
      std::istringstream words(text);
      std::string first;
      words >> first;
      if (first == "fail") {
        std::string code;
        words >> code;
        return Common::Error::CreateWithAnsiText(VELRUN_TAG(2), static_cast<uint32_t>(std::stoul(code, nullptr, 0)),
                                                 "pull failed as the test host was told");
      }
      std::istringstream items(text);
      for (std::string item; std::getline(items, item, ';');) {
        if (item.find_first_not_of(' ') != std::string::npos) content.topicUpdates.push_back(ParseUpdate(item));
      }
      return Common::Error();
    }
    const auto deadline = started + std::chrono::milliseconds(hold_ms);
    if (stopping_ || std::chrono::steady_clock::now() >= deadline) return Common::Error();
    // Polls the file for the answer a test appends.
    stopped_.wait_for(hold, std::chrono::milliseconds(5), [this] { return stopping_; });
  }
}

}  // namespace velrun_test_host
