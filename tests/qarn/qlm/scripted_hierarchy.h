// A Qarn::Qlm::Hierarchy scripted in memory for the walk, route and URL tests: item types, items with
// their parents (an item is a child of every parent it lists, in the order items were added), and
// requests that answer inside the call, each on a thread of its own, or only when the test releases
// them (a cancel completes a held request at once with the cancellation).
#ifndef VELRUN_TESTS_QARN_QLM_SCRIPTED_HIERARCHY_H_
#define VELRUN_TESTS_QARN_QLM_SCRIPTED_HIERARCHY_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "async/errors.h"
#include "async/job_control.h"
#include "async/semaphore.h"
#include "common/text.h"
#include "por/unit_fixtures.h"
#include "qarn/qlm/hierarchy.h"
#include "qarn/qlm/key_text.h"

namespace QarnTest {

using Por::Testing::F;
using Qarn::Qlm::Item;
using Qarn::Qlm::ItemKey;
using Qarn::Qlm::ItemType;
using Qarn::Qlm::ReadOnlyItem;

inline std::string Utf8(const Common::WString& text) { return Common::ToUtf8(text); }

// The codes of an error chain from the top: {0x14B000F, 0x14B0001}.
inline std::vector<uint32_t> Codes(const Common::Error& error) {
  std::vector<uint32_t> codes;
  for (Common::Error e = error; e; e = e.GetCause()) codes.push_back(e.GetCode());
  return codes;
}

inline Common::Error RunToEnd(const std::function<std::shared_ptr<Async::Job>(Async::ActionHandler&)>& call) {
  Async::ActionAdaptor action(call);
  return Async::ExecuteSync(action);
}

class ScriptedHierarchy final : public Qarn::Qlm::Hierarchy {
 public:
  enum class Mode { kInline, kThreaded, kHeld };

  ~ScriptedHierarchy() override {
    ReleaseHeld();
    for (std::thread& thread : threads_) thread.join();
  }

  void SetMode(Mode mode) { mode_ = mode; }
  void SetRoot(const ItemKey& root) { root_ = root; }

  void AddType(const std::string& id, std::vector<std::string> parents, Por::Testing::UnitPtr extensions = nullptr) {
    types_[id] = std::make_shared<ItemType>(id, std::move(parents), std::move(extensions));
  }

  // The first item added is the root unless SetRoot names another.
  const ItemKey& Add(const ItemKey& key, const Common::WString& name, std::vector<ItemKey> parents = {},
                     Por::Testing::UnitPtr attributes = nullptr, const Common::WString& display_name = u"") {
    if (items_.empty() && root_ == ItemKey()) root_ = key;
    for (const ItemKey& parent : parents) children_[parent].push_back(key);
    items_[key] = std::make_shared<ReadOnlyItem>(key, name, std::move(parents),
                                                 display_name.empty() ? u"shown " + name : display_name,
                                                 std::move(attributes));
    return key;
  }

  // Requests for the key (its look-up and its children) fail with `error`.
  void Fail(const ItemKey& key, const Common::Error& error) { failures_[key] = error; }

  // "resolve <local id>" and "children <local id>", in the order asked.
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> hold(mutex_);
    return log_;
  }
  size_t Count(const std::string& line) {
    std::lock_guard<std::mutex> hold(mutex_);
    return static_cast<size_t>(std::count(log_.begin(), log_.end(), line));
  }

  // Held mode: waits until `count` requests are held; then answers them all.
  void WaitHeld(size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return held_.size() >= count; });
  }
  void ReleaseHeld() {
    std::vector<std::shared_ptr<Request>> held;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      held.swap(held_);
    }
    for (auto& request : held) request->Run();
  }

  ItemKey GetRootKey() const override { return root_; }
  std::shared_ptr<const ItemType> FindType(const std::string& type_id) const override {
    auto found = types_.find(type_id);
    return found == types_.end() ? nullptr : found->second;
  }
  void ForEachType(Qarn::Qlm::ItemTypeConsumer& consumer) const override {
    for (const auto& entry : types_) {
      if (consumer.OnItemType(entry.second)) return;
    }
  }

  std::shared_ptr<Async::Job> ResolveItem(const ItemKey& key, const Qarn::Qlm::Options& /*options*/,
                                          Qarn::Qlm::ItemConsumer& consumer, Async::ActionHandler& handler) override {
    std::vector<std::shared_ptr<const ReadOnlyItem>> found;
    auto item = items_.find(key);
    if (item != items_.end()) found.push_back(item->second);
    return Answer("resolve " + Utf8(key.GetLocalId()), key, std::move(found), consumer, handler);
  }

  std::shared_ptr<Async::Job> ReportChildren(const ItemKey& parent, const Qarn::Qlm::Options& /*options*/,
                                             Qarn::Qlm::ItemConsumer& consumer, Async::ActionHandler& handler) override {
    std::vector<std::shared_ptr<const ReadOnlyItem>> found;
    auto children = children_.find(parent);
    if (children != children_.end()) {
      for (const ItemKey& child : children->second) found.push_back(items_.at(child));
    }
    return Answer("children " + Utf8(parent.GetLocalId()), parent, std::move(found), consumer, handler);
  }

 private:
  class Request final : public Async::BaseJob {
   public:
    Request(std::vector<std::shared_ptr<const ReadOnlyItem>> items, Common::Error result,
            Qarn::Qlm::ItemConsumer& consumer, Async::ActionHandler& handler)
        : items_(std::move(items)), result_(std::move(result)), consumer_(consumer), handler_(handler) {}
    void Run() {
      if (done_.exchange(true)) return;
      if (!result_) {
        for (const auto& item : items_) {
          if (consumer_.OnItem(item->Clone())) break;
        }
      }
      handler_.OnCompletion(result_);
    }
    void Cancel() override {
      if (done_.exchange(true)) return;
      handler_.OnCompletion(Async::MakeCancelledError(0x5C71D2A6E0F4B911ULL));
    }

   private:
    const std::vector<std::shared_ptr<const ReadOnlyItem>> items_;
    const Common::Error result_;
    Qarn::Qlm::ItemConsumer& consumer_;
    Async::ActionHandler& handler_;
    std::atomic<bool> done_{false};
  };

  std::shared_ptr<Async::Job> Answer(std::string line, const ItemKey& key,
                                     std::vector<std::shared_ptr<const ReadOnlyItem>> items,
                                     Qarn::Qlm::ItemConsumer& consumer, Async::ActionHandler& handler) {
    Common::Error result;
    auto failure = failures_.find(key);
    if (failure != failures_.end()) result = failure->second;
    auto request = std::make_shared<Request>(std::move(items), result, consumer, handler);
    {
      std::lock_guard<std::mutex> hold(mutex_);
      log_.push_back(std::move(line));
      if (mode_ == Mode::kHeld) {
        held_.push_back(request);
        changed_.notify_all();
        return request;
      }
      if (mode_ == Mode::kThreaded) {
        threads_.emplace_back([request] { request->Run(); });
        return request;
      }
    }
    request->Run();
    return nullptr;
  }

  std::atomic<Mode> mode_{Mode::kInline};
  ItemKey root_;
  std::map<std::string, std::shared_ptr<const ItemType>> types_;
  std::map<ItemKey, std::shared_ptr<const ReadOnlyItem>> items_;
  std::map<ItemKey, std::vector<ItemKey>> children_;
  std::map<ItemKey, Common::Error> failures_;

  std::mutex mutex_;  // guards what follows
  std::condition_variable changed_;
  std::vector<std::string> log_;
  std::vector<std::shared_ptr<Request>> held_;
  std::vector<std::thread> threads_;
};

}  // namespace QarnTest

#endif  // VELRUN_TESTS_QARN_QLM_SCRIPTED_HIERARCHY_H_
