#include "async/action.h"

#include <gtest/gtest.h>

#include <thread>

#include "async/errors.h"
#include "fake_service.h"

namespace {

class PlainJob : public Async::BaseJob {
 public:
  void Cancel() override {}
};

TEST(SerialIds, JobsAndEntitiesShareOneCounter) {
  PlainJob job;
  Async::CommonDescriptiveEntity entity(0x42, u"entity");
  PlainJob next;
  EXPECT_EQ(entity.GetId(), job.GetId() + 1);
  EXPECT_EQ(next.GetId(), job.GetId() + 2);
  EXPECT_GE(job.GetId(), 1u);
}

TEST(Descriptions, DefaultsOfBaseJobAndDescription) {
  PlainJob job;
  const Async::EntityDescription d = job.Describe();
  EXPECT_EQ(d.message_id, 0xD9612B4AAEBB8E3FULL);
  EXPECT_EQ(d.text, u"ASYNC: Unidentified job.");
  const Async::EntityDescription undefined;
  EXPECT_EQ(undefined.message_id, 0xD0300D0AB9C42EB0ULL);
  EXPECT_EQ(undefined.text, u"Undefined job");
  Async::CommonDescriptiveEntity entity(0x42, u"Service pool.");
  EXPECT_EQ(entity.Describe().message_id, 0x42u);
  EXPECT_EQ(entity.Describe().text, u"Service pool.");
}

TEST(ImmediateResultAction, CompletesInsideExecuteAndReturnsNoJob) {
  for (const Common::Error& result : {Common::Error(), Common::Error::Create(1, 0x00AB0001)}) {
    AsyncTest::RecordingHandler handler;
    auto action = result ? Async::MakeImmediateResultAction(result) : Async::MakeSuccessAction();
    EXPECT_EQ(action->Execute(handler), nullptr);
    ASSERT_EQ(handler.Count(), 1);
    EXPECT_EQ(handler.Result().GetCode(), result.GetCode());
  }
}

TEST(SharedErrors, CodesTextsAndOneObjectAcrossThreads) {
  struct Case {
    const Common::Error& (*get)();
    uint32_t code;
    const char16_t* text;
  };
  const Case cases[] = {
      {Async::GetNoResultError, 0xF90001, u"ASYNC: The operation result is invalid."},
      {Async::GetCancelledError, 0xF90002, u"ASYNC: The operation has been canceled."},
      {Async::GetEndOfStepsError, 0xF90003, u""},
      {Async::GetServiceStoppingError, 0xF9000A, u""},
      {Async::GetEndOfCycleError, 0xF9000F, u""},
  };
  for (const Case& c : cases) {
    const Common::Error* other = nullptr;
    std::thread t([&] { other = &c.get(); });
    const Common::Error* mine = &c.get();
    t.join();
    EXPECT_EQ(mine, other);
    EXPECT_EQ(mine->GetCode(), c.code);
    EXPECT_EQ(mine->GetLineTag(), 0x67DF8F2F6F61640EULL);
    EXPECT_EQ(mine->GetText(), c.text);
  }
  const Common::Error made = Async::MakeCancelledError(0x77);
  EXPECT_EQ(made.GetLineTag(), 0x77u);
  EXPECT_NE(made.Record(), Async::GetCancelledError().Record());
  EXPECT_TRUE(Async::IsCancelled(made));
}

}  // namespace
