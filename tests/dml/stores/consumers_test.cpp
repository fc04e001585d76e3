#include "dml/stores/consumers.h"

#include <gtest/gtest.h>

#include "dml/client/options/report_options.h"
#include "dml/support/dml_fixtures.h"
#include "por/util/paths.h"
#include "por/util/traits.h"
#include "por/util/unit_compare.h"

namespace {

using namespace Por::Testing;
using DmlTest::Share;

// A counter object whose "CounterValue" carries a Nil trait, as record units do before assignment.
Dml::ObjectPtr Counter(uint32_t value) {
  return Share(Comp({{"ID", DW(1)}, {"CounterValue", With(DW(value), "Nil", Nil())}}));
}

uint32_t Sum(std::initializer_list<Dml::ObjectPtr> counters) {
  std::shared_ptr<Por::Construction::Unit> result;
  Dml::CountObjectsConsumer consumer(result, F());
  for (const Dml::ObjectPtr& counter : counters) consumer.Consume(counter);
  return Dml::ReportOptions::GetCounterValue(*result);
}

TEST(CountObjectsConsumer, SumsCounters) {
  std::shared_ptr<Por::Construction::Unit> result;
  Dml::CountObjectsConsumer consumer(result, F());
  Dml::ObjectPtr first = Counter(3);
  consumer.Consume(first);
  EXPECT_NE(result.get(), first.get());
  EXPECT_TRUE(Por::Util::UnitsEqual(*result, *first));  // an exact copy, "Nil" traits included
  consumer.Consume(Counter(4));
  EXPECT_EQ(Dml::ReportOptions::GetCounterValue(*result), 7u);
  EXPECT_FALSE(Por::Util::HasTrait(*Por::Util::FindUnitByPath(u".CounterValue", *result), "Nil"));
  EXPECT_TRUE(Por::Util::UnitsEqual(*Por::Util::FindUnitByPath(u".ID", *result), *DW(1)));

  EXPECT_EQ(Sum({Counter(0xFFFFFFFF), Counter(2)}), 1u);
  EXPECT_EQ(Sum({Counter(5), Share(Comp({}))}), 5u);  // a missing value adds 0
}

TEST(CountObjectsConsumer, ResultWithoutCounterValue) {
  std::shared_ptr<Por::Construction::Unit> result;
  Dml::CountObjectsConsumer consumer(result, F());
  consumer.Consume(Share(Comp({{"ID", DW(1)}})));
  try {
    consumer.Consume(Counter(2));
    ADD_FAILURE();
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.GetCode(), 0xFA0016u);
  }
  EXPECT_TRUE(Por::Util::UnitsEqual(*result, *Comp({{"ID", DW(1)}})));
}

TEST(SingleObjectConsumer, KeepsTheFirst) {
  Dml::SingleObjectConsumer consumer;
  EXPECT_EQ(consumer.GetObject(), nullptr);
  Dml::ObjectPtr first = Share(DW(1));
  consumer.Consume(first);
  consumer.Consume(Share(DW(2)));
  consumer.Consume(Share(DW(3)));
  EXPECT_EQ(consumer.GetObject(), first);
}

}  // namespace
