#include "network/connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "memory_stream.h"
#include "network/multithread_framework.h"

namespace {

using Network::Connection;
using Network::MessageBuffer;
using velrun_test::MemoryStream;

std::string Le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string Le16(uint16_t v) { return std::string{char(v), char(v >> 8)}; }

Connection Over(const std::string& bytes, MemoryStream** stream = nullptr, size_t chunk = 1 << 20) {
  auto owned = std::make_unique<MemoryStream>(bytes, chunk);
  if (stream != nullptr) *stream = owned.get();
  return Connection(std::move(owned));
}

TEST(Connection, SendRecordPrefixesTheLengthInOneSend) {
  MemoryStream* stream;
  Connection connection = Over("", &stream);
  EXPECT_TRUE(connection.SendRecord("abc", 3, "de", 2));
  EXPECT_EQ(stream->Sent(), Le32(5) + "abcde");
  EXPECT_EQ(stream->Sends(), 1);
  Connection none(nullptr);
  EXPECT_FALSE(none.SendRecord("a", 1, nullptr, 0));
  EXPECT_EQ(none.ReadRecord(nullptr, 0, nullptr, 0), 0u);
}

// A 10-byte record holding a message with a 2-byte body: the message has its 2 bytes, and the next
// ReadRecord skips the remaining 4 before reading the following record.
TEST(Connection, ReadMessageLeavesTheRestToTheNextRecord) {
  MemoryStream* stream;
  Connection connection = Over(Le32(10) + Le16(7) + Le16(2) + "xy" + "skip" + Le32(3) + "abc", &stream, 3);
  uint16_t type = 99;
  MessageBuffer buffer;
  ASSERT_TRUE(Network::ReadMessage(&connection, &type, &buffer));
  EXPECT_EQ(type, 7);
  EXPECT_EQ(std::string(buffer.body.begin(), buffer.body.end()), "xy");
  EXPECT_EQ(buffer.status, MessageBuffer::kStatusOk);
  EXPECT_EQ(connection.BytesLeft(), 4u);
  char record[8];
  EXPECT_EQ(connection.ReadRecord(record, 8, nullptr, 0), 3u);
  EXPECT_EQ(std::string(record, 3), "abc");
  EXPECT_EQ(connection.BytesLeft(), 0u);
}

TEST(Connection, ReadRecordFailures) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"zero length", Le32(0) + "abc"}, {"short length", std::string("\x05\x00", 2)}, {"empty", ""}};
  for (const auto& c : cases) {
    Connection connection = Over(c.bytes);
    char data[8];
    EXPECT_EQ(connection.ReadRecord(data, 8, nullptr, 0), 0u) << c.name;
  }
  // A record that ends early leaves its count; the next ReadRecord cannot skip it.
  Connection cut = Over(Le32(100) + "abcd");
  char data[8];
  EXPECT_EQ(cut.ReadRecord(data, 8, nullptr, 0), 4u);
  EXPECT_EQ(cut.BytesLeft(), 96u);
  EXPECT_EQ(cut.ReadRecord(data, 8, nullptr, 0), 0u);
}

// Piece 2 only receives what is left after piece 1 is full.
TEST(Connection, ReadPartSplitsBetweenThePieces) {
  Connection connection = Over(Le32(6) + "abcdef" + Le32(2) + "gh");
  char first[4], second[8];
  EXPECT_EQ(connection.ReadRecord(first, 4, second, 8), 6u);
  EXPECT_EQ(std::string(first, 4) + std::string(second, 2), "abcdef");
  EXPECT_EQ(connection.ReadRecord(first, 4, second, 8), 2u);
  EXPECT_EQ(connection.ReadPart(first, 4, nullptr, 0), 0u);
}

TEST(Connection, ReadMessageFailures) {
  uint16_t type = 5;
  MessageBuffer buffer;
  EXPECT_FALSE(Network::ReadMessage(nullptr, &type, &buffer));
  EXPECT_EQ(buffer.status, MessageBuffer::kStatusNoConnection);
  EXPECT_EQ(type, 0);

  const std::string cases[] = {Le32(3) + "abc", Le32(8) + Le16(1) + Le16(9) + "abcd", ""};
  for (const std::string& bytes : cases) {
    Connection connection = Over(bytes);
    type = 5;
    EXPECT_FALSE(Network::ReadMessage(&connection, &type, &buffer));
    EXPECT_EQ(buffer.status, MessageBuffer::kStatusReadFailed);
    EXPECT_EQ(type, 0);
    EXPECT_TRUE(buffer.body.empty());
  }
  Connection empty_body = Over(Le32(4) + Le16(3) + Le16(0));
  EXPECT_TRUE(Network::ReadMessage(&empty_body, &type, &buffer));
  EXPECT_EQ(type, 3);
  EXPECT_TRUE(buffer.body.empty());
}

// A claimed length of 4 GiB is skipped through a small buffer, never allocated.
TEST(Connection, HugeRecordIsSkippedWithoutAllocation) {
  Connection connection = Over(Le32(0xFFFFFFFF) + "abcd");
  char data[2];
  EXPECT_EQ(connection.ReadRecord(data, 2, nullptr, 0), 2u);
  EXPECT_EQ(connection.ReadRecord(data, 2, nullptr, 0), 0u);
}

class CountingFramework : public Network::MultithreadFramework {
 public:
  std::atomic<int> starts{0}, stops{0};
  bool refuse_start = false, fail_start = false, fail_stop = false;

 protected:
  bool CanStart(void*) override { return !refuse_start; }
  bool OnStart(void*) override {
    ++starts;
    return !fail_start;
  }
  bool OnStop(void*) override {
    ++stops;
    return !fail_stop;
  }
};

TEST(MultithreadFramework, StartAndStopRunTheirHooksOnce) {
  CountingFramework object;
  EXPECT_TRUE(object.Start(nullptr));
  EXPECT_FALSE(object.Start(nullptr));
  EXPECT_EQ(object.starts.load(), 1);
  EXPECT_TRUE(object.Stop(nullptr));
  EXPECT_FALSE(object.Stop(nullptr));
  EXPECT_EQ(object.stops.load(), 1);

  object.fail_start = true;
  EXPECT_FALSE(object.Start(nullptr));
  EXPECT_EQ(object.GetState(), Network::MultithreadFramework::kStopped);
  object.fail_start = false;
  object.refuse_start = true;
  EXPECT_FALSE(object.Start(nullptr));
  EXPECT_EQ(object.starts.load(), 2);
  object.refuse_start = false;
  ASSERT_TRUE(object.Start(nullptr));
  object.fail_stop = true;
  EXPECT_FALSE(object.Stop(nullptr));
  EXPECT_EQ(object.GetState(), Network::MultithreadFramework::kStarted);
  object.fail_stop = false;
}

TEST(MultithreadFramework, TwoThreadsStartingRunOnStartOnce) {
  for (int round = 0; round < 200; ++round) {
    CountingFramework object;
    std::atomic<bool> go{false};
    std::atomic<int> won{0};
    auto start = [&] {
      while (!go) {
      }
      if (object.Start(nullptr)) ++won;
    };
    std::thread a(start), b(start);
    go = true;
    a.join();
    b.join();
    EXPECT_EQ(object.starts.load(), 1);
    EXPECT_EQ(won.load(), 1);
  }
}

}  // namespace
