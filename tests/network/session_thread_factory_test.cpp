#include "network/session_thread_factory.h"

#include <gtest/gtest.h>

#include <atomic>

#include "common/sync.h"
#include "common/thread_pool.h"

namespace {

int32_t RecordThread(void* raw) {
  static_cast<std::atomic<uint32_t>*>(raw)->store(Common::CurrentThreadId());
  return 0;
}

// Readers start on the process-wide pool and own their threads: the worker a reader gave back
// serves the next pooled start.
TEST(SessionThreadFactory, ReadersRunOnTheProcessPool) {
  const Network::SessionThreadFactory factory = Network::GetSessionThreadFactory();
  EXPECT_TRUE(factory.reader_owns_thread);
  std::atomic<uint32_t> first{0}, second{0};
  Common::ThreadAccessorPtr reader = factory.start(RecordThread, &first);
  ASSERT_TRUE(reader->TimedWait(10000));
  EXPECT_EQ(reader->GetPriority(), Common::kPriorityNormal);
  reader.reset();
  Common::ThreadAccessorPtr again = Common::StartPooledThread(RecordThread, &second, Common::kPriorityNormal);
  ASSERT_TRUE(again->TimedWait(10000));
  EXPECT_EQ(second.load(), first.load());
}

}  // namespace
