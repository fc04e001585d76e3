#include "dml/stores/tracing_transaction.h"

#include <gtest/gtest.h>

#include "dml/object_key.h"
#include "dml/support/dml_fixtures.h"
#include "dml/support/test_store.h"
#include "por/unit_value.h"
#include "por/util/diff.h"
#include "por/util/paths.h"

namespace {

using namespace Por::Testing;
using DmlTest::KeyedObject;
using DmlTest::KeyOf;
using DmlTest::RunSync;

// Object 1 with the value v (and a time stamp).
UnitPtr V(uint32_t v, int64_t stamp = 0) { return KeyedObject(1, {{"v", DW(v)}, {"DmlTimeStamp", SQW(stamp)}}); }

std::string Side(const Dml::ObjectPtr& object) {
  if (object == nullptr) return "-";
  return std::to_string(Por::Util::GetUnitValue<uint32_t>(Por::Util::GetUnitByPath(u".v", *object)));
}

// The recorded messages as "before>after" with the values v, "-" for an absent side.
std::vector<std::string> Messages(Dml::TracingTransaction& tracing, size_t stop_after = 0) {
  struct Collect : Async::ObjectConsumer<Dml::Message> {
    bool Consume(const Dml::Message& message) override {
      texts.push_back(Side(message.before) + ">" + Side(message.after));
      return stop_after != 0 && texts.size() == stop_after;
    }
    size_t stop_after = 0;
    std::vector<std::string> texts;
  } collect;
  collect.stop_after = stop_after;
  tracing.Read(collect);
  return collect.texts;
}

enum class Op { kCreate, kUpdate, kDelete };
struct Step {
  Op op;
  uint32_t v;          // the value created, or updated to
  int64_t stamp = 0;   // the time stamp written with it
};

struct MergeCase {
  const char* name;
  bool stored;  // object 1 with v = 1 is stored before the transaction
  std::vector<Step> steps;
  std::vector<std::string> expected;
};

TEST(TracingTransaction, MergeTable) {
  const MergeCase cases[] = {
      {"create, update", false, {{Op::kCreate, 1}, {Op::kUpdate, 2}, {Op::kUpdate, 3}}, {"->3"}},
      {"update, update", true, {{Op::kUpdate, 2}, {Op::kUpdate, 3}}, {"1>3"}},
      {"create, delete", false, {{Op::kCreate, 1}, {Op::kDelete, 0}}, {"->1", "1>-"}},
      {"delete, create, update", true, {{Op::kDelete, 0}, {Op::kCreate, 5}, {Op::kUpdate, 6}}, {"1>-", "->6"}},
      {"create, delete, create, update",
       false,
       {{Op::kCreate, 1}, {Op::kDelete, 0}, {Op::kCreate, 5}, {Op::kUpdate, 6}},
       {"->1", "1>-", "->6"}},
      {"time stamp only", true, {{Op::kUpdate, 1, 7}}, {}},
      {"no change", true, {{Op::kUpdate, 1}}, {}},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    DmlTest::TestObjectStore store(F());
    if (c.stored) store.Put(*V(1));
    std::unique_ptr<Dml::ObjectStoreTransaction> inner;
    ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return store.BeginTransaction(inner, h); }));
    Dml::TracingTransaction tracing(std::move(inner));
    UnitPtr current = c.stored ? V(1) : nullptr;
    UnitPtr key = KeyOf(1);
    for (const Step& step : c.steps) {
      UnitPtr next = V(step.v, step.stamp);
      Common::Error error;
      switch (step.op) {
        case Op::kCreate:
          error = RunSync([&](Async::ActionHandler& h) { return tracing.CreateObject(*next, nullptr, h); });
          current = std::move(next);
          break;
        case Op::kUpdate: {
          UnitPtr patch = Por::Util::CreatePackedDiff(*current, *next, F());
          error = RunSync([&](Async::ActionHandler& h) { return tracing.UpdateObject(*key, *patch, nullptr, h); });
          current = std::move(next);
          break;
        }
        case Op::kDelete:
          error = RunSync([&](Async::ActionHandler& h) { return tracing.DeleteObject(*key, nullptr, h); });
          current = nullptr;
          break;
      }
      ASSERT_FALSE(error);
    }
    EXPECT_EQ(Messages(tracing), c.expected);
    // Commit is forwarded and keeps the records.
    EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return tracing.Commit(h); }));
    EXPECT_EQ(Messages(tracing), c.expected);
  }
}

TEST(TracingTransaction, OrderAndEarlyStop) {
  DmlTest::TestObjectStore store(F());
  DmlTest::TestObjectStore* raw = &store;
  std::unique_ptr<Dml::ObjectStoreTransaction> inner;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return raw->BeginTransaction(inner, h); }));
  Dml::TracingTransaction tracing(*inner);  // borrowed
  UnitPtr a = KeyedObject(1, {{"v", DW(1)}});
  UnitPtr b = KeyedObject(2, {{"v", DW(2)}});
  UnitPtr a2 = KeyedObject(1, {{"v", DW(3)}});
  UnitPtr patch = Por::Util::CreatePackedDiff(*a, *a2, F());
  UnitPtr key = KeyOf(1);
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return tracing.CreateObject(*a, nullptr, h); }));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return tracing.CreateObject(*b, nullptr, h); }));
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return tracing.UpdateObject(*key, *patch, nullptr, h); }));
  // The merged message keeps the place of the creation that appended it.
  EXPECT_EQ(Messages(tracing), (std::vector<std::string>{"->3", "->2"}));
  EXPECT_EQ(Messages(tracing, 1), std::vector<std::string>{"->3"});
}

TEST(TracingTransaction, CallersResultComesFirstAndFailuresRecordNothing) {
  DmlTest::TestObjectStore store(F());
  store.Put(*KeyedObject(1));
  std::unique_ptr<Dml::ObjectStoreTransaction> inner;
  ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return store.BeginTransaction(inner, h); }));
  Dml::TracingTransaction tracing(std::move(inner));
  struct Counting : Dml::NullStoreModificationResult {
    void SetAfter(const Dml::ObjectPtr&) override { ++afters; }
    int afters = 0;
  };
  auto mine = std::make_shared<Counting>();
  UnitPtr again = KeyedObject(1);
  EXPECT_TRUE(RunSync([&](Async::ActionHandler& h) { return tracing.CreateObject(*again, mine, h); }));
  UnitPtr other = KeyedObject(2, {{"v", DW(4)}});
  EXPECT_FALSE(RunSync([&](Async::ActionHandler& h) { return tracing.CreateObject(*other, mine, h); }));
  EXPECT_EQ(mine->afters, 1);
  EXPECT_EQ(Messages(tracing), std::vector<std::string>{"->4"});
  // A deletion reported without an object records nothing.
  tracing.RecordDeleted(nullptr);
  EXPECT_EQ(Messages(tracing).size(), 1u);
}

}  // namespace
