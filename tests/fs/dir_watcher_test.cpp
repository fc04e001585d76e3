#include "fs/dir_watcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "common/text.h"
#include "fs/file_errors.h"
#include "fs/winnt_dir.h"
#include "common/watchdog.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Counts its calls; `action` runs inside on_change on the watcher's thread.
class Recorder : public change_handler {
 public:
  explicit Recorder(std::atomic<bool>* destroyed = nullptr) : destroyed_(destroyed) {}

  void on_change(i_dir* directory) override {
    if (action) action(directory);
    std::lock_guard<std::mutex> lock(mutex_);
    ++calls_;
    last_path_ = Common::ToUtf8(directory->path());
    last_number_ = dynamic_cast<win32_dir*>(directory)->watch_number();
    changed_.notify_all();
  }

  // Waits (at most 10 s) until `n` calls came.
  bool WaitFor(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return calls_ >= n; });
  }
  int calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::string last_path() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_path_;
  }
  uint32_t last_number() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_number_;
  }

  std::function<void(i_dir*)> action;

 protected:
  ~Recorder() override {
    if (destroyed_ != nullptr) *destroyed_ = true;
  }

 private:
  std::atomic<bool>* destroyed_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
  std::string last_path_;
  uint32_t last_number_ = 0;
};

struct HandlerRef {
  void operator()(Recorder* r) const { r->release(); }
};
using RecorderPtr = std::unique_ptr<Recorder, HandlerRef>;

TEST(DirWatcher, OneCallPerChangeUntilRearmed) {
  TempDir temp;
  winnt_dir dir(temp.wpath());
  RecorderPtr handler(new Recorder);
  ASSERT_TRUE(dir.watch(handler.get()));
  EXPECT_EQ(dir.watch_number(), 1u);

  temp.write("a", "1");
  ASSERT_TRUE(handler->WaitFor(1));
  EXPECT_EQ(handler->last_path(), temp.path() + "/");
  EXPECT_EQ(handler->last_number(), 1u);  // the copy carries the registration during the call

  temp.write("b", "2");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(handler->calls(), 1);  // not armed: the change waits
  dir.rearm_watch();
  ASSERT_TRUE(handler->WaitFor(2));

  dir.rearm_watch();
  temp.write("c", "3");
  ASSERT_TRUE(handler->WaitFor(3));
  EXPECT_TRUE(dir.watch(nullptr));
  EXPECT_EQ(dir.watch_number(), 0u);
}

TEST(DirWatcher, RearmingFromTheHandlerGetsTheNextChange) {
  TempDir temp;
  winnt_dir dir(temp.wpath());
  RecorderPtr handler(new Recorder);
  handler->action = [](i_dir* copy) { copy->rearm_watch(); };
  ASSERT_TRUE(dir.watch(handler.get()));
  for (int i = 1; i <= 3; ++i) {
    temp.write("f" + std::to_string(i), "x");
    ASSERT_TRUE(handler->WaitFor(i));
  }
  dir.watch(nullptr);
}

TEST(DirWatcher, EndingAWatchReleasesTheHandlerWithoutACall) {
  TempDir temp;
  std::atomic<bool> destroyed{false};
  Recorder* handler = new Recorder(&destroyed);
  {
    winnt_dir dir(temp.wpath());
    ASSERT_TRUE(dir.watch(handler));
    handler->release();  // the registration keeps it
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);

  winnt_dir missing(temp.wpath() + u"missing/");
  RecorderPtr other(new Recorder);
  EXPECT_FALSE(missing.watch(other.get()));
  EXPECT_EQ(missing.error().GetCode(), fs_error::kOpen);
  EXPECT_STREQ(missing.error().GetAnsiField("function"), "FindFirstChangeNotificationW");
  EXPECT_EQ(missing.watch_number(), 0u);
}

TEST(DirWatcher, SixtyFourthRegistrationStartsASecondBlock) {
  TempDir temp;
  std::vector<std::unique_ptr<winnt_dir>> dirs;
  RecorderPtr handler(new Recorder);
  // An earlier test's last delivery may still hold its copy, and so its slot, for a moment after
  // the handler returned: the numbers below start once every slot is free again.
  for (int tries = 0; tries < 500; ++tries) {
    winnt_dir probe(temp.wpath());
    ASSERT_TRUE(probe.watch(handler.get()));
    const uint32_t first = probe.watch_number();
    probe.watch(nullptr);
    if (first == 1) break;
    std::this_thread::sleep_for(10ms);
  }
  for (int i = 0; i < 64; ++i) {
    const std::string name = "d" + std::to_string(i);
    ASSERT_EQ(::mkdir(temp.at(name).c_str(), 0700), 0);
    dirs.emplace_back(new winnt_dir(Common::FromUtf8(temp.at(name) + "/")));
    ASSERT_TRUE(dirs.back()->watch(handler.get()));
    EXPECT_EQ(dirs.back()->watch_number(), static_cast<uint32_t>(i + 1));
  }
  temp.write("d63/x", "x");
  ASSERT_TRUE(handler->WaitFor(1));
  EXPECT_EQ(handler->last_number(), 64u);
  EXPECT_EQ(handler->last_path(), temp.at("d63") + "/");
  temp.write("d0/x", "x");
  ASSERT_TRUE(handler->WaitFor(2));
  EXPECT_EQ(handler->last_number(), 1u);
  dirs.clear();  // ends every watch: both blocks go
}

TEST(DirWatcher, ACopyInADeliveryKeepsTheSlotUntilItIsGone) {
  TempDir temp;
  ASSERT_EQ(::mkdir(temp.at("other").c_str(), 0700), 0);
  auto dir = std::make_unique<winnt_dir>(temp.wpath());
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, go_on = false;
  RecorderPtr handler(new Recorder);
  handler->action = [&](i_dir*) {
    std::unique_lock<std::mutex> lock(m);
    entered = true;
    cv.notify_all();
    cv.wait_for(lock, 10s, [&] { return go_on; });
  };
  ASSERT_TRUE(dir->watch(handler.get()));
  temp.write("a", "1");
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return entered; }));
  }
  dir.reset();  // ends the watch while the delivery's copy carries its number
  winnt_dir other(Common::FromUtf8(temp.at("other") + "/"));
  RecorderPtr quiet(new Recorder);
  ASSERT_TRUE(other.watch(quiet.get()));
  EXPECT_EQ(other.watch_number(), 2u);  // slot 1 is closed, not free
  {
    std::lock_guard<std::mutex> lock(m);
    go_on = true;
  }
  cv.notify_all();
  ASSERT_TRUE(handler->WaitFor(1));
  // The copy is deleted right after the call; then slot 1 is free again.
  winnt_dir third(temp.wpath());
  for (int i = 0; i < 1000 && third.watch_number() != 1; ++i) {
    third.watch(nullptr);
    ASSERT_TRUE(third.watch(quiet.get()));
    if (third.watch_number() != 1) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(third.watch_number(), 1u);
  third.watch(nullptr);
  other.watch(nullptr);
}

// Eight threads watch, rearm and end watches of their own directories, changing them meanwhile, so
// that watches end during their own deliveries (the delivery's copy then ends the registration)
// while the others keep taking the watcher from its thread.
TEST(DirWatcher, WatchesEndingDuringTheirDeliveriesWhileOthersChange) {
  TestSupport::Watchdog dog(std::chrono::seconds(120));
  TempDir temp;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    const std::string name = "w" + std::to_string(t);
    ASSERT_EQ(::mkdir(temp.at(name).c_str(), 0700), 0);
    threads.emplace_back([&temp, name, t] {
      RecorderPtr handler(new Recorder);
      handler->action = [](i_dir* copy) {
        std::this_thread::yield();
        copy->rearm_watch();
      };
      for (int i = 0; i < 300; ++i) {
        auto dir = std::make_unique<winnt_dir>(Common::FromUtf8(temp.at(name) + "/"));
        if (!dir->watch(handler.get())) continue;
        temp.write(name + "/f" + std::to_string(i % 4), "x");
        if ((i + t) % 3 == 0) dir->rearm_watch();
        if (i % 2 == 0) std::this_thread::yield();
        dir.reset();  // maybe while its change is being delivered
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

}  // namespace
