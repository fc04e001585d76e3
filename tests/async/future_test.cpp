#include "async/future.h"

#include <gtest/gtest.h>

#include "fake_service.h"

namespace {

using AsyncTest::RecordingHandler;

TEST(Future, CopiesShareOneSlotThatOutlivesTheFirstHolder) {
  Async::Future<int> reader;
  {
    Async::Future<int> writer = reader;
    writer.Get() = 42;
  }
  EXPECT_EQ(reader.Get(), 42);

  Async::Future<std::unique_ptr<int>> owned;
  owned.Get() = std::make_unique<int>(5);
  std::shared_ptr<int> destination;
  RecordingHandler handler;
  Async::Detail::MakeAssignment(owned, destination)->Execute(handler);
  ASSERT_NE(destination, nullptr);
  EXPECT_EQ(*destination, 5);
  EXPECT_EQ(owned.Get(), nullptr);  // taken out
}

TEST(Future, HandsASharedDerivedValueOutAsItsReadOnlyBase) {
  struct Base {
    virtual ~Base() = default;
    int n = 0;
  };
  struct Derived : Base {};
  Async::Future<std::shared_ptr<Derived>> future;
  EXPECT_EQ(future.GetBase<Base>(), nullptr);  // nothing there yet
  future.Get() = std::make_shared<Derived>();
  future.Get()->n = 7;
  std::shared_ptr<const Base> base = future.GetBase<Base>();
  ASSERT_EQ(base.get(), future.Get().get());  // the same object, shared
  EXPECT_EQ(base->n, 7);
  future.Get().reset();
  EXPECT_EQ(base.use_count(), 1);  // the handed-out pointer keeps the value
}

TEST(FutureActionAdaptor, RunsTheActionInTheFutureWhenItExecutes) {
  Async::Future<std::unique_ptr<Async::Action>> future;
  Async::Detail::FutureActionAdaptor step(future);
  RecordingHandler empty;
  step.Execute(empty);  // nothing there yet: a clear error
  EXPECT_EQ(empty.Result().GetCode(), Async::kErrorNoResult);

  future.Get() = Async::MakeImmediateResultAction(Common::Error::Create(1, 0x00AB0001));
  future.Get() = Async::MakeImmediateResultAction(Common::Error::Create(1, 0x00AB0002));  // the later one counts
  RecordingHandler handler;
  step.Execute(handler);
  EXPECT_EQ(handler.Result().GetCode(), 0x00AB0002u);
  EXPECT_NE(future.Get(), nullptr);  // it stays in the future
}

TEST(FutureCondition, CallsTheStoredFunctionAndItsNegation) {
  Async::Future<std::function<bool()>> future;
  Async::FutureCondition condition(future), negated(future, true);
  EXPECT_THROW(condition(), std::bad_function_call);
  future.Get() = [] { return true; };
  EXPECT_TRUE(condition());
  EXPECT_FALSE(negated());
}

}  // namespace
