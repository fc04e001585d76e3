// Translations on eight threads at once over one recipient give the texts and bindings of a
// translation alone (run it under ThreadSanitizer).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "dml/sql/pattern_to_sql.h"
#include "dml/sql/sql_test_support.h"
#include "dml/sql/test_recipient.h"
#include "dml/support/dml_fixtures.h"

namespace {

using namespace Por::Testing;

std::vector<Dml::ReportSpecification> Requests() {
  std::vector<Dml::ReportSpecification> requests;
  requests.push_back(DmlTest::Request(Comp({{"Name", Str(u"abc")}}), Comp({{"LimitOptions", DW(10)}})));
  UnitPtr not_pattern = Comp({{"Tags", With(Arr({}), "ValueIncludedInArray", Str(u"x"))}});
  Trait(*not_pattern, "Not", Comp({{"State", SDW(3)}}));
  requests.push_back(DmlTest::Request(std::move(not_pattern)));
  UnitPtr sort_leaf = Str(u"");
  Trait(*sort_leaf, "Descending", Nil());
  requests.push_back(DmlTest::Request(
      With(Comp({{"Size", With(DW(0), "Between", Comp({{"From", DW(1)}, {"To", DW(9)}}))},
                 {"Ratio", With(Dbl(0), "Less", Dbl(0.5))}}),
           "Is", Str(u"Activity")),
      Comp({{"SortingOptions", Comp({{"Name", std::move(sort_leaf)}})}, {"OffsetOptions", DW(3)}})));
  requests.push_back(DmlTest::Request(Comp({{"Host", With(Str(u""), "In", Arr({Str(u"a"), Str(u"b")}))}}),
                                      Comp({{"Counter", DmlTest::CounterOptions()}})));
  return requests;
}

TEST(ConcurrentTranslationTest, EightThreadsOverOneRecipient) {
  const std::vector<Dml::ReportSpecification> requests = Requests();
  DmlTest::IndexerRecipient v2;
  for (const char* p : {".Name", ".State", ".Tags", ".Size", ".Ratio", "^Is", ".Host"}) v2.LookupPredicate(p);
  Dml::SqlQueryRecipient v1{Dml::TableNamesV1("")};
  std::vector<std::string> expected;
  for (Dml::SqlQueryRecipient* recipient : {static_cast<Dml::SqlQueryRecipient*>(&v2), &v1}) {
    for (const Dml::ReportSpecification& request : requests) {
      Dml::TupleQuerySql sql = Dml::BuildTupleQuerySql(request, *recipient);
      expected.push_back(sql.NarrowText() + " | " + DmlTest::BindingsText(*sql.bindings));
    }
  }
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        size_t i = 0;
        for (Dml::SqlQueryRecipient* recipient : {static_cast<Dml::SqlQueryRecipient*>(&v2), &v1}) {
          for (const Dml::ReportSpecification& request : requests) {
            Dml::TupleQuerySql sql = Dml::BuildTupleQuerySql(request, *recipient);
            if (sql.NarrowText() + " | " + DmlTest::BindingsText(*sql.bindings) != expected[i++]) ++mismatches[t];
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

}  // namespace
