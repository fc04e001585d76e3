// Shared helpers of the data-layer tests: a database file in a temporary folder, synchronous runs of
// statements and queries, and checks of error chains.
#ifndef VELRUN_TESTS_DATA_DATA_FIXTURES_H_
#define VELRUN_TESTS_DATA_DATA_FIXTURES_H_

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "async/start_cancellation.h"
#include "common/error.h"
#include "common/text.h"
#include "data/command.h"
#include "data/database.h"
#include "data/errors.h"
#include "data/run_sync.h"
#include "data/sqlite/database.h"
#include "fs/temp_dir.h"

namespace data_test {

// Records the one completion of an operation.
class Completion : public Async::ActionHandler {
 public:
  void OnCompletion(Common::Error result) override {
    ++calls;
    error = std::move(result);
  }
  int calls = 0;
  Common::Error error;
};

inline Common::Error RunCommand(Data::Command& command) {
  return Data::RunSync([&](Async::ActionHandler& h) { return command.Execute(h); });
}

// Prepares and runs one statement; its failure fails the test.
inline void Exec(Data::Connection& connection, const std::string& sql) {
  std::unique_ptr<Data::Command> command = connection.CreateCommand(sql);
  const Common::Error error = RunCommand(*command);
  ASSERT_TRUE(error.IsEmpty()) << sql << ": " << Common::ToUtf8(Common::Error::ToText(error));
}

inline Common::Error Begin(Data::Connection& c) {
  return Data::RunSync([&](Async::ActionHandler& h) { return c.Begin(h); });
}
inline Common::Error Commit(Data::Connection& c) {
  return Data::RunSync([&](Async::ActionHandler& h) { return c.Commit(h); });
}
inline Common::Error Rollback(Data::Connection& c) {
  return Data::RunSync([&](Async::ActionHandler& h) { return c.Rollback(h); });
}

// Calls a function for every row of a query.
template <class F>
class LambdaRecords : public Data::RecordHandler {
 public:
  explicit LambdaRecords(F f) : f_(std::move(f)) {}
  void OnRecord(const Data::Record& record) override { f_(record); }

 private:
  F f_;
};

template <class F>
Common::Error ReadRows(Data::Command& command, F f) {
  LambdaRecords<F> records(std::move(f));
  return Data::RunSync([&](Async::ActionHandler& h) { return command.Read(records, h); });
}

// The first column of every row, as text (NULL as "NULL").
inline std::vector<std::string> Column(Data::Connection& connection, const std::string& sql) {
  std::vector<std::string> out;
  std::unique_ptr<Data::Command> command = connection.CreateCommand(sql);
  const Common::Error error = ReadRows(*command, [&](const Data::Record& r) {
    const auto data = r.BlobData(0);
    out.push_back(r.IsNull(0) ? "NULL" : std::string(reinterpret_cast<const char*>(data.first), data.second));
  });
  EXPECT_TRUE(error.IsEmpty()) << sql;
  return out;
}

inline int64_t Count(Data::Connection& connection, const std::string& table) {
  int64_t count = -1;
  std::unique_ptr<Data::Command> command = connection.CreateCommand("SELECT count(*) FROM " + table);
  EXPECT_TRUE(ReadRows(*command, [&](const Data::Record& r) { count = r.Int64(0); }).IsEmpty());
  return count;
}

// The codes of an error chain, top first.
inline std::vector<uint32_t> Codes(const Common::Error& error) {
  std::vector<uint32_t> codes;
  for (Common::Error e = error; !e.IsEmpty(); e = e.GetCause()) codes.push_back(e.GetCode());
  return codes;
}

inline std::string Text(const Common::Error& error) { return Common::ToUtf8(error.GetText()); }

// Runs `f` and answers the Common::Error it throws (empty when it throws none).
template <class F>
Common::Error Thrown(F f) {
  try {
    f();
  } catch (const Common::Error& e) {
    return e;
  }
  return Common::Error();
}

// A fresh database file in a temporary folder, opened in multi-thread mode.
class DatabaseTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name = "test.db") const { return dir_.at(name); }
  std::unique_ptr<Data::Sqlite::Database> MakeDatabase(const std::string& name = "test.db") const {
    return std::make_unique<Data::Sqlite::Database>(Common::FromUtf8(Path(name)), 1);
  }

  TempDir dir_;
};

// Runs `wait` on a thread of its own inside a start and cancels that start once `under_way` has
// returned and 100 ms more have passed. True when `wait` was still waiting then and returned within
// 3 s of the cancel. The thread is joined either way: a wait that ignores the cancel holds the test
// as long as it waits.
inline bool EndsAtItsStartsCancel(const std::function<void()>& wait, const std::function<void()>& under_way) {
  std::atomic<int32_t> state{0};
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    Async::Detail::StartScope start(state, 1);
    wait();
    returned = true;
  });
  under_way();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const bool waited = !returned;
  state = 1;
  for (int i = 0; i < 300 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool ended = returned;
  waiter.join();
  return waited && ended;
}

}  // namespace data_test

#endif  // VELRUN_TESTS_DATA_DATA_FIXTURES_H_
