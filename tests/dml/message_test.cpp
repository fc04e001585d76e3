#include "dml/message.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "dml/client/options/pattern_factory.h"
#include "dml/server/message_filters.h"
#include "dml/support/dml_fixtures.h"
#include "por/util/diff.h"
#include "por/util/unit_compare.h"

namespace {

using namespace Por::Testing;
using DmlTest::KeyedObject;
using DmlTest::Share;

// Every copy of an update, on any thread, reads the one diff the first reader made; the filter
// that lets both halves through keeps it; halves set apart from the constructor get their own.
TEST(Message, AnUpdateIsDiffedOnceForAllItsCopies) {
  const Dml::ObjectPtr before = Share(KeyedObject(1, {{"v", DW(1)}}));
  const Dml::ObjectPtr after = Share(KeyedObject(1, {{"v", DW(2)}}));
  const UnitPtr expected = Por::Util::CreatePackedDiff(*before, *after, F());
  const Dml::Message message(before, after);

  std::vector<std::shared_ptr<const Por::View::Unit>> diffs(8);
  std::vector<std::thread> readers;
  for (auto& diff : diffs) {
    readers.emplace_back([copy = message, &diff] { diff = copy.GetPackedDiff(F()); });
  }
  for (std::thread& reader : readers) reader.join();
  for (const auto& diff : diffs) {
    ASSERT_NE(diff, nullptr);
    EXPECT_EQ(diff, diffs[0]);
  }
  EXPECT_TRUE(Por::Util::UnitsEqual(*diffs[0], *expected));

  const std::unique_ptr<Dml::ObjectPattern> everything = Dml::NewPatternFactory()->Create(Share(Comp({})));
  EXPECT_EQ(Dml::FilterHalves(*everything, message).GetPackedDiff(F()), diffs[0]);

  Dml::Message changed = message;
  changed.after = Share(KeyedObject(1, {{"v", DW(3)}}));
  const std::shared_ptr<const Por::View::Unit> own = changed.GetPackedDiff(F());
  EXPECT_NE(own, diffs[0]);
  EXPECT_TRUE(Por::Util::UnitsEqual(*own, *Por::Util::CreatePackedDiff(*before, *changed.after, F())));
}

}  // namespace
