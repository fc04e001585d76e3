#include "fs/shell_notify.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "fs/file_errors.h"
#include "fs/win32_shell_dir.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
template <typename T>
using Ptr = std::unique_ptr<T>;

// Records the folders it is given; rearms them when asked to.
class Recorder : public change_handler {
 public:
  static Recorder* make(bool rearm = false) { return new Recorder(rearm); }

  void on_change(i_dir* directory) override {
    std::lock_guard<std::mutex> lock(mutex_);
    paths_.push_back(Common::ToUtf8(directory->path()));
    if (rearm_) directory->rearm_watch();
    changed_.notify_all();
  }

  // Waits until `count` deliveries came, at most `limit`.
  bool wait_for(size_t count, std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return paths_.size() >= count; });
  }
  std::vector<std::string> paths() {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
  }

 private:
  explicit Recorder(bool rearm) : rearm_(rearm) {}
  const bool rearm_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> paths_;
};

struct HandlerRef {
  explicit HandlerRef(Recorder* r) : handler(r) {}
  ~HandlerRef() { handler->release(); }
  Recorder* handler;
};

class ShellNotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    root_.reset(open_shell_root());
    ASSERT_TRUE(root_);
  }

  Ptr<win32_shell_dir> Open(const std::string& name = "") {
    if (!name.empty()) ::mkdir(temp_.at(name).c_str(), 0700);
    const Common::WString path = Common::FromUtf8(name.empty() ? temp_.path() : temp_.at(name));
    return Ptr<win32_shell_dir>(dynamic_cast<win32_shell_dir*>(root_->open_dir(path.c_str())));
  }

  TempDir temp_;
  Ptr<win32_shell_dir> root_;
};

TEST_F(ShellNotifyTest, ChangeReachesTheHandlerOnceUntilRearmed) {
  HandlerRef recorder(Recorder::make());
  Ptr<win32_shell_dir> dir = Open();
  ASSERT_TRUE(dir->watch(recorder.handler)) << Common::ToUtf8(Common::Error::ToText(dir->error()));
  EXPECT_TRUE(dir->ok());
  temp_.write("a", "1");
  ASSERT_TRUE(recorder.handler->wait_for(1));
  EXPECT_EQ(recorder.handler->paths()[0], temp_.path() + "/");
  temp_.write("b", "2");
  EXPECT_FALSE(recorder.handler->wait_for(2, 300ms));  // blocked until rearmed

  dir->rearm_watch();
  ::unlink(temp_.at("a").c_str());  // a deletion queues the watched folder too
  ASSERT_TRUE(recorder.handler->wait_for(2));
  EXPECT_EQ(recorder.handler->paths()[1], temp_.path() + "/");
  EXPECT_TRUE(dir->watch(nullptr));
  EXPECT_EQ(dir->watch_message_id(), 0u);
}

TEST_F(ShellNotifyTest, EntriesAndMessageIds) {
  // Deliveries of earlier tests may still hold their entries for a moment.
  for (int i = 0; i < 1000 && shell_watch_entries() != 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(shell_watch_entries(), 0u);
  HandlerRef one(Recorder::make()), two(Recorder::make()), three(Recorder::make()), four(Recorder::make());
  Ptr<win32_shell_dir> a = Open("a"), b = Open("b"), c = Open("c"), d = Open("d");
  ASSERT_TRUE(a && b && c && d);

  // A directory that never watched ends nothing and succeeds.
  EXPECT_TRUE(a->watch(nullptr));
  EXPECT_TRUE(a->ok());

  ASSERT_TRUE(a->watch(one.handler));
  ASSERT_TRUE(d->watch(one.handler));  // the same handler shares the entry
  EXPECT_EQ(a->watch_message_id(), d->watch_message_id());
  ASSERT_TRUE(a->watch(one.handler));  // again with the handler in use: kept
  EXPECT_EQ(a->watch_message_id(), d->watch_message_id());
  ASSERT_TRUE(b->watch(two.handler));
  ASSERT_TRUE(c->watch(three.handler));
  const uint32_t first = a->watch_message_id();
  EXPECT_EQ(first, 1024u);
  EXPECT_EQ(shell_watch_entries(), 3u);
  EXPECT_EQ(b->watch_message_id(), first + 1);
  EXPECT_EQ(c->watch_message_id(), first + 2);

  ASSERT_TRUE(b->watch(nullptr));  // the second handler's only watch: its id is free again
  ASSERT_TRUE(b->watch(four.handler));
  EXPECT_EQ(b->watch_message_id(), first + 1);

  // A change reaches only the handler of the changed folder.
  temp_.write("c/x", "");
  ASSERT_TRUE(three.handler->wait_for(1));
  EXPECT_EQ(three.handler->paths()[0], temp_.at("c") + "/");
  EXPECT_TRUE(one.handler->paths().empty());
  EXPECT_TRUE(four.handler->paths().empty());

  // A watched folder that is removed reports its own removal once.
  HandlerRef gone(Recorder::make());
  Ptr<win32_shell_dir> e = Open("e");
  ASSERT_TRUE(e->watch(gone.handler));
  ASSERT_EQ(::rmdir(temp_.at("e").c_str()), 0);
  // The folder cannot be bound any more: the change is dropped, nothing is handed over.
  EXPECT_FALSE(gone.handler->wait_for(1, 300ms));
}

TEST_F(ShellNotifyTest, HandlerRearmsThroughTheTemporaryDirectory) {
  HandlerRef recorder(Recorder::make(true));
  Ptr<win32_shell_dir> dir = Open();
  ASSERT_TRUE(dir->watch(recorder.handler));
  temp_.write("a", "1");
  ASSERT_TRUE(recorder.handler->wait_for(1));
  std::this_thread::sleep_for(50ms);  // let the first burst settle
  const size_t before = recorder.handler->paths().size();
  temp_.write("b", "2");
  ASSERT_TRUE(recorder.handler->wait_for(before + 1));
}

// Watches started and ended from four threads while changes arrive.
TEST_F(ShellNotifyTest, WatchesFromManyThreads) {
  std::vector<Ptr<win32_shell_dir>> dirs;
  for (int i = 0; i < 4; ++i) dirs.push_back(Open("w" + std::to_string(i)));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int n = 0; !stop; ++n) {
      temp_.write("w" + std::to_string(n % 4) + "/f", std::to_string(n));
      std::this_thread::sleep_for(1ms);
    }
  });
  std::vector<std::thread> watchers;
  for (int t = 0; t < 4; ++t) {
    watchers.emplace_back([&, t] {
      HandlerRef mine(Recorder::make(true));
      HandlerRef shared_one(Recorder::make(true));
      for (int round = 0; round < 100; ++round) {
        win32_shell_dir* dir = dirs[t].get();
        EXPECT_TRUE(dir->watch(round % 2 == 0 ? mine.handler : shared_one.handler));
        Ptr<i_dir> copy(dir->open_dir(u"."));
        EXPECT_TRUE(copy->watch(mine.handler));
        dir->rearm_watch();
        EXPECT_TRUE(copy->watch(nullptr));
        EXPECT_TRUE(dir->watch(nullptr));
      }
    });
  }
  for (std::thread& w : watchers) w.join();
  stop = true;
  writer.join();
}

}  // namespace
