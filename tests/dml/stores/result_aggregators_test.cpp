#include "dml/stores/result_aggregators.h"

#include <gtest/gtest.h>

#include "async/action.h"
#include "dml/client/options/errors.h"
#include "dml/support/dml_fixtures.h"

namespace {

using Common::Error;

Error NotFound() { return Dml::Errors::MakeObjectNotFound(0x11, *Por::Testing::DW(1)); }
Error Exists() { return Dml::Errors::MakeObjectExists(0x12, *Por::Testing::DW(2)); }
Error Other() { return Error::Create(0x13, 0xFC0011); }
// A not-found under a custom store's failure.
Error WrappedNotFound() { return Dml::Errors::MakeCustomStoreFailure(0x14, u"custom").SetCause(NotFound()); }
// A failure as a job without a description of its own decorates it: "ASYNC: Unidentified job.".
Error InJob(const Error& failure) {
  return Error::CreateWithText(Async::BaseJob::kMessageId, 0xF90004, u"ASYNC: Unidentified job.").SetCause(failure);
}

TEST(ResultAggregators, Verdicts) {
  struct Case {
    const char* name;
    std::vector<Error> results;
    bool strict;
    bool lazy;
  };
  const Case cases[] = {
      {"Nothing", {}, true, false},
      {"AllSucceeded", {Error(), Error()}, true, true},
      {"SuccessThenFailure", {Error(), Other()}, false, true},
      {"FailureThenSuccess", {Other(), Error()}, false, true},
      {"AllFailed", {Other(), NotFound()}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dml::StrictResultAggregator strict(u"Op");
    Dml::LazyResultAggregator lazy(u"Op");
    for (const Error& result : c.results) {
      // A failing component never fails its own step.
      EXPECT_TRUE(strict.Aggregate(result).IsEmpty());
      EXPECT_TRUE(lazy.Aggregate(result).IsEmpty());
    }
    EXPECT_EQ(strict.IsSucceeded(), c.strict);
    EXPECT_EQ(lazy.IsSucceeded(), c.lazy);
  }
}

TEST(ResultAggregators, CauseRule) {
  // Each case names the index of the result that becomes the cause, or -1 for none.
  struct Case {
    const char* name;
    std::vector<Error> results;
    int cause;
  };
  const Case cases[] = {
      {"NotFound", {NotFound()}, 0},
      // A key change onto an id another component holds: the holder's "exists" says why.
      {"NotFoundAndExists", {NotFound(), Exists()}, 1},
      {"ExistsAndNotFound", {Exists(), NotFound()}, 0},
      {"ExistsThenOther", {Exists(), Other()}, 1},
      {"TwoNotFoundGiveTheSecond", {NotFound(), NotFound()}, 1},
      {"TwoExistsGiveTheSecond", {Exists(), Exists()}, 1},
      {"SuccessThenExists", {Error(), Exists()}, 1},
      {"NotFoundUnderAnotherCode", {WrappedNotFound()}, 0},
      {"WrappedAndPlainNotFound", {WrappedNotFound(), NotFound(), Exists()}, 1},
      {"FirstOtherWins", {Other(), Error::Create(0x15, 0xFC0012), NotFound()}, 0},
      {"OnlySuccesses", {Error(), Error()}, -1},
      {"Nothing", {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dml::StrictResultAggregator aggregator(u"CreateObject");
    for (const Error& result : c.results) aggregator.Aggregate(result);
    Error composite = aggregator.ComposeError();
    EXPECT_EQ(composite.GetCode(), 0xFC0032u);
    if (c.cause < 0) {
      EXPECT_TRUE(composite.GetCause().IsEmpty());
    } else {
      // The cause shares the component's records.
      EXPECT_EQ(composite.GetCause().Record(), c.results[c.cause].Record());
    }
  }
}

// The composite names the component's own error, however it reached the composite.
TEST(ResultAggregators, TheCauseIsTheComponentsOwnError) {
  for (const Error& failure : {Exists(), NotFound(), Other()}) {
    Dml::StrictResultAggregator aggregator(u"UpdateObject");
    aggregator.Aggregate(InJob(InJob(failure)));
    Error composite = aggregator.ComposeError();
    EXPECT_EQ(composite.GetCode(), 0xFC0032u);
    EXPECT_EQ(composite.GetCause().Record(), failure.Record());
  }
  // A job's own description stays: it says something.
  const Error described = Error::CreateWithText(0x77, 0xF90004, u"ASYNC: Reading job.").SetCause(Other());
  Dml::StrictResultAggregator aggregator(u"UpdateObject");
  aggregator.Aggregate(described);
  EXPECT_EQ(aggregator.ComposeError().GetCause().Record(), described.Record());
}

TEST(ResultAggregators, FailureActionCompletesWithTheCompositeError) {
  auto aggregator = std::make_shared<Dml::LazyResultAggregator>(u"Commit");
  aggregator->Aggregate(Other());
  std::unique_ptr<Async::Action> action = aggregator->MakeFailureAction();
  Error result = DmlTest::RunSync([&](Async::ActionHandler& h) { return action->Execute(h); });
  EXPECT_EQ(result.GetCode(), 0xFC0032u);
  EXPECT_EQ(result.GetText(), Common::WString(u"DML: Composite store operation 'Commit' has failed."));
  EXPECT_EQ(result.GetCause().GetCode(), 0xFC0011u);
}

}  // namespace
