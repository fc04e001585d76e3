#include "dml/client/options/report_options.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "common/random.h"
#include "dml/client/options/errors.h"
#include "dml/client/options/report_specification.h"
#include "dml/object_key.h"
#include "por/util/copy_unit.h"
#include "por/util/paths.h"
#include "por/util/properties.h"
#include "por/unit_value.h"
#include "por/util/traits.h"
#include "por/util/unit_compare.h"
#include "por/util/unit_to_text.h"
#include "dml/support/dml_fixtures.h"

namespace {

using namespace Por::Testing;

using DmlTest::ErrorOf;

struct SortCase {
  const char* name;
  std::function<UnitPtr()> sorting;
  std::vector<Por::Util::SortingSpec> expected;
};

TEST(ReportOptions, ReadSorting) {
  auto leaf = [](UnitPtr unit, std::initializer_list<const char*> traits) {
    for (const char* t : traits) Trait(*unit, t, Nil());
    return unit;
  };
  const SortCase cases[] = {
      {"array of keys, first first",
       [&] { return Arr({Comp({{"B", leaf(DW(1), {"Descending"})}}), Comp({{"A", Str(u"")}})}); },
       {{u".B", true, 6}, {u".A", false, 13}}},
      {"one composite: its first property only", [] { return Comp({{"B", DW(1)}, {"A", DW(2)}}); },
       {{u".A", false, 6}}},
      {"a nested array adds no step",
       [] { return Arr({Comp({{"X", Arr({Comp({{"Y", DW(1)}}), Comp({{"Z", DW(2)}})})}})}); },
       {{u".X.Y", false, 6}, {u".X.Z", false, 6}}},
      {"both markers: ascending", [&] { return Comp({{"A", leaf(DW(1), {"Descending", "Ascending "})}}); },
       {{u".A", false, 6}}},
      {"\"Ascending\" without the blank is no marker",
       [&] { return Comp({{"A", leaf(DW(1), {"Descending", "Ascending"})}}); },
       {{u".A", true, 6}}},
      {"names are escaped, a leaf without value has type 17",
       [] { return Comp({{"a.b^c", Comp({{"q", Nil()}})}}); },
       {{u".a..b^^c.q", false, 0}}},
  };
  for (const SortCase& c : cases) {
    SCOPED_TRACE(c.name);
    UnitPtr options = Comp({{"SortingOptions", c.sorting()}});
    std::vector<Por::Util::SortingSpec> keys = Dml::ReportOptions::ReadSorting(options.get());
    ASSERT_EQ(keys.size(), c.expected.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(keys[i].path, c.expected[i].path);
      EXPECT_EQ(keys[i].descending, c.expected[i].descending);
      EXPECT_EQ(keys[i].value_type, c.expected[i].value_type);
    }
  }
}

TEST(ReportOptions, ReadSortingFailures) {
  UnitPtr top = Comp({{"SortingOptions", Arr({DW(5)})}});
  Common::Error error = ErrorOf([&] { Dml::ReportOptions::ReadSorting(top.get()); });
  EXPECT_EQ(error.GetCode(), 0xFC0023u);
  EXPECT_EQ(error.GetText(), u"DML: In sorting spec within array '', composite items are expected.");
  UnitPtr nested = Comp({{"SortingOptions", Arr({Comp({{"X", Arr({DW(5)})}})})}});
  error = ErrorOf([&] { Dml::ReportOptions::ReadSorting(nested.get()); });
  EXPECT_EQ(error.GetText(), u"DML: In sorting spec within array '.X', composite items are expected.");
  EXPECT_EQ(ErrorOf([] { Dml::ReportOptions::ReadSorting(nullptr); }).GetCode(), 0xFA0020u);
}

TEST(ReportOptions, Readers) {
  UnitPtr options = Comp({{"LimitOptions", DW(0)},
                          {"OffsetOptions", DW(3)},
                          {"ReverseReportOrder", Bool(true)},
                          {"CacheReadDisabled", Bool(false)},
                          {"DmlTimeStamp", With(SQW(0), "Ascending ", Nil())},
                          {"Mask", Comp({{"a", Nil()}})}});
  EXPECT_EQ(Dml::ReportOptions::GetLimit(options.get()), 0u);
  EXPECT_EQ(Dml::ReportOptions::GetOffset(options.get()), 3u);
  EXPECT_TRUE(Dml::ReportOptions::IsReverseReportOrder(options.get()));
  EXPECT_FALSE(Dml::ReportOptions::IsCacheReadDisabled(options.get()));
  EXPECT_FALSE(Dml::ReportOptions::IsFullObjectNotifications(options.get()));
  EXPECT_TRUE(Dml::ReportOptions::IsTimeStampAscending(options.get()));
  EXPECT_TRUE(Dml::ReportOptions::HasLimit(options.get()));
  EXPECT_FALSE(Dml::ReportOptions::HasCounter(options.get()));
  Dml::ObjectPtr mask = Dml::ReportOptions::GetMask(options.get(), F());
  ASSERT_NE(mask, nullptr);
  EXPECT_TRUE(Por::Util::UnitsEqual(*mask, *Comp({{"a", Nil()}})));

  // No options, or options that are not a composite, read as no keys.
  UnitPtr scalar = DW(1);
  for (const Por::View::Unit* none : {static_cast<const Por::View::Unit*>(nullptr), static_cast<const Por::View::Unit*>(scalar.get())}) {
    EXPECT_EQ(Dml::ReportOptions::GetLimit(none), 0xFFFFFFFFu);
    EXPECT_EQ(Dml::ReportOptions::GetOffset(none), 0u);
    EXPECT_FALSE(Dml::ReportOptions::HasSorting(none));
    EXPECT_FALSE(Dml::ReportOptions::IsReverseReportOrder(none));
    EXPECT_EQ(Dml::ReportOptions::GetMask(none, F()), nullptr);
  }

  // A value of another type is a type mismatch; "CounterValue" of another type reads 0.
  UnitPtr word = Comp({{"LimitOptions", Word(1)}, {"ReverseReportOrder", DW(1)}});
  EXPECT_EQ(ErrorOf([&] { Dml::ReportOptions::GetLimit(word.get()); }).GetCode(), 0xFA000Au);
  EXPECT_EQ(ErrorOf([&] { Dml::ReportOptions::IsReverseReportOrder(word.get()); }).GetCode(), 0xFA000Au);
  EXPECT_EQ(Dml::ReportOptions::GetCounterValue(*Comp({{"CounterValue", QW(5)}})), 0u);
  EXPECT_EQ(Dml::ReportOptions::GetCounterValue(*Comp({})), 0u);
  EXPECT_EQ(Dml::ReportOptions::GetCounterValue(*DW(5)), 0u);
  EXPECT_EQ(Dml::ReportOptions::GetCounterValue(*Comp({{"CounterValue", DW(5)}})), 5u);
}

TEST(ReportOptions, Counter) {
  UnitPtr options = DmlTest::CounterOptions();
  const Por::View::Unit& counter_template = Dml::ReportOptions::GetCounterObjectTemplate(options.get());
  UnitPtr counter = Dml::ReportOptions::MakeCounterObject(7, counter_template, F());
  EXPECT_EQ(Dml::ReportOptions::GetCounterValue(*counter), 7u);
  UnitPtr expected = Por::Util::CopyUnit(counter_template, F());
  Set(*expected, "CounterValue", DW(7));
  EXPECT_TRUE(Por::Util::UnitsEqual(*counter, *expected));
  // A template that holds "CounterValue" already gets it replaced.
  EXPECT_EQ(Dml::ReportOptions::GetCounterValue(*Dml::ReportOptions::MakeCounterObject(9, *counter, F())), 9u);

  EXPECT_EQ(ErrorOf([] { Dml::ReportOptions::GetCounterObjectTemplate(nullptr); }).GetCode(), 0xFA0020u);
  UnitPtr no_template = Comp({{"Counter", Comp({})}});
  EXPECT_EQ(ErrorOf([&] { Dml::ReportOptions::GetCounterObjectTemplate(no_template.get()); }).GetCode(), 0xFA0020u);
}

TEST(ReportOptions, Writers) {
  UnitPtr options = Comp({});
  Dml::ReportOptions::AddDescendingSort(*options, *Comp({{"DmlTimeStamp", SQW(0)}}), F());
  Dml::ReportOptions::AddAscendingSort(*options, *Comp({{"h", Comp({{"n", DW(0)}, {"m", DW(0)}})}}), F());
  // A key whose leaf is a composite or an array is dropped.
  Dml::ReportOptions::AddAscendingSort(*options, *Comp({{"a", Comp({})}}), F());
  Dml::ReportOptions::AddAscendingSort(*options, *Comp({{"a", Arr({})}}), F());
  Dml::ReportOptions::SetLimit(*options, 7, F());
  Dml::ReportOptions::SetLimit(*options, 1, F());
  const std::vector<Por::Util::SortingSpec> expected{{u".DmlTimeStamp", true, 9}, {u".h.m", false, 6}};
  const std::vector<Por::Util::SortingSpec> sorting = Dml::ReportOptions::ReadSorting(options.get());
  ASSERT_EQ(sorting.size(), expected.size());
  for (size_t i = 0; i < sorting.size(); ++i) {
    EXPECT_EQ(sorting[i].path, expected[i].path);
    EXPECT_EQ(sorting[i].descending, expected[i].descending);
    EXPECT_EQ(sorting[i].value_type, expected[i].value_type);
  }
  EXPECT_EQ(Dml::ReportOptions::GetLimit(options.get()), 1u);

  UnitPtr not_an_array = Comp({{"SortingOptions", DW(1)}});
  EXPECT_EQ(ErrorOf([&] { Dml::ReportOptions::AddDescendingSort(*not_an_array, *Comp({{"a", DW(0)}}), F()); })
                .GetCode(),
            0xFA000Au);
}

TEST(ReportOptions, CounterTemplates) {
  UnitPtr options = Comp({{"LimitOptions", DW(1)}});
  UnitPtr counter_template = Comp({{"K", With(Str(u"c"), "PrimaryKey", Nil())}});
  Dml::ReportOptions::SetCounterObjectTemplate(*options, *counter_template, F());
  UnitPtr counter = Comp({{"CounterObjectTemplate", Por::Util::CopyUnit(*counter_template, F())}});
  EXPECT_TRUE(Por::Util::UnitsEqual(*options, *Comp({{"LimitOptions", DW(1)}, {"Counter", std::move(counter)}})));
  // A second template replaces the first; one without a key changes nothing.
  Dml::ReportOptions::SetCounterObjectTemplate(*options, *DmlTest::KeyedObject(3), F());
  EXPECT_TRUE(Por::Util::UnitsEqual(Dml::ReportOptions::GetCounterObjectTemplate(options.get()),
                                    *DmlTest::KeyedObject(3)));
  UnitPtr before = Por::Util::CopyUnit(*options, F());
  EXPECT_EQ(ErrorOf([&] { Dml::ReportOptions::SetCounterObjectTemplate(*options, *Comp({{"a", DW(1)}}), F()); })
                .GetCode(),
            0xFC000Au);
  EXPECT_TRUE(Por::Util::UnitsEqual(*options, *before));

  // EnableCounter: {"ID": a fresh version-4 GUID carrying a Nil "PrimaryKey"}, a new one each time.
  UnitPtr first = Comp({});
  UnitPtr second = Comp({});
  Dml::ReportOptions::EnableCounter(*first, F());
  Dml::ReportOptions::EnableCounter(*second, F());
  const Por::View::Unit& made = Dml::ReportOptions::GetCounterObjectTemplate(first.get());
  const Por::View::Unit& id = Dml::GetObjectKey(made);
  EXPECT_EQ(&id, Por::Util::FindUnitByPath(u".ID", made));
  const Common::Guid guid = Por::Util::GetUnitValue<Common::Guid>(id);
  EXPECT_EQ(guid.data3 >> 12, 4);
  EXPECT_EQ(Por::Util::CountProperties(made), 1u);
  EXPECT_FALSE(Por::Util::UnitsEqual(made, Dml::ReportOptions::GetCounterObjectTemplate(second.get())));

  // Without random bytes there is no id to give: an error, never an all-zero id.
  Common::SetRandomSourceForTesting([](void*, size_t) -> ssize_t { return 0; });
  UnitPtr refused = Comp({});
  const Common::Error error = ErrorOf([&] { Dml::ReportOptions::EnableCounter(*refused, F()); });
  Common::SetRandomSourceForTesting(nullptr);
  EXPECT_EQ(error.GetCode(), 0xFC0001u);
  EXPECT_EQ(error.GetNumberField("TraceLevel"), 1u);
  EXPECT_FALSE(Dml::ReportOptions::HasCounter(refused.get()));
}

TEST(ReportOptions, ViewSpecBuilders) {
  struct Case {
    const char* name;
    UnitPtr options;  // null: none
    std::function<Dml::ViewSpec(const Dml::ViewSpec&)> build;
    std::function<UnitPtr()> expected;  // the options built, or null when the count is checked apart
  };
  auto limit = [](const Dml::ViewSpec& v) { return Dml::ReportOptions::WithLimit(v, 7, F()); };
  auto stamp = [](const Dml::ViewSpec& v) { return Dml::ReportOptions::WithTimeStampOrder(v, F()); };
  Case cases[] = {
      {"limit without options", nullptr, limit, [] { return Comp({{"LimitOptions", DW(7)}}); }},
      {"limit replaced, the rest kept", Comp({{"LimitOptions", DW(1)}, {"OffsetOptions", DW(3)}}), limit,
       [] { return Comp({{"LimitOptions", DW(7)}, {"OffsetOptions", DW(3)}}); }},
      {"time stamp order appended", Comp({{"SortingOptions", Arr({DmlTest::SortKey("n", true)})}}), stamp,
       [] {
         UnitPtr stamp_key = Comp({{"DmlTimeStamp", With(SQW(0), "Ascending ", Nil())}});
         return Comp({{"SortingOptions", Arr({DmlTest::SortKey("n", true), std::move(stamp_key)})}});
       }},
      {"counter", Comp({{"LimitOptions", DW(1)}}),
       [](const Dml::ViewSpec& v) { return Dml::ReportOptions::WithCounter(v, F()); }, nullptr},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnitPtr original = c.options ? Por::Util::CopyUnit(*c.options, F()) : nullptr;
    const Dml::ViewSpec view(DmlTest::Share(Comp({{"n", DW(1)}})), DmlTest::Share(std::move(c.options)));
    const Dml::ViewSpec built = c.build(view);
    EXPECT_EQ(built.pattern, view.pattern);
    ASSERT_NE(built.options, nullptr);
    EXPECT_NE(built.options, view.options);
    if (original != nullptr) {
      EXPECT_TRUE(Por::Util::UnitsEqual(*view.options, *original));
    }
    if (c.expected) {
      EXPECT_TRUE(Por::Util::UnitsEqual(*built.options, *c.expected()))
          << Common::ToUtf8(Por::Util::UnitToText(*built.options));
    } else {
      EXPECT_EQ(Dml::ReportOptions::GetLimit(built.options.get()), 1u);
      EXPECT_TRUE(Dml::HasObjectKey(Dml::ReportOptions::GetCounterObjectTemplate(built.options.get())));
    }
  }
  const Dml::ViewSpec scalar(DmlTest::Share(Comp({})), DmlTest::Share(DW(1)));
  EXPECT_EQ(ErrorOf([&] { limit(scalar); }).GetCode(), 0xFA000Au);
}

TEST(ReportSpecification, Relax) {
  using Names = std::vector<Por::NameRef>;
  const Names names{"Or", "IncludedInArray"};
  struct Case {
    const char* name;
    UnitPtr pattern;
    UnitPtr relaxed;
    uint32_t removed;
  };
  Case cases[] = {
      {"Nothing to relax", With(Comp({{"a", With(DW(1), "Greater", DW(0))}}), "Is", Str(u"T")),
       With(Comp({{"a", With(DW(1), "Greater", DW(0))}}), "Is", Str(u"T")), 0},
      {"Deep, other traits kept",
       Comp({{"h", Comp({{"n", With(With(DW(0), "Or", Arr({DW(1)})), "Greater", DW(0))}})}}),
       Comp({{"h", Comp({{"n", With(DW(0), "Greater", DW(0))}})}}), 1},
      {"Bare scalars and arrays become anything",
       Comp({{"n", With(DW(0), "Or", Arr({DW(1), DW(2)}))}, {"t", With(Arr({}), "IncludedInArray", Str(u"x"))}}),
       Comp({{"n", Nil()}, {"t", Nil()}}), 2},
      {"Composites stay", With(Comp({{"a", DW(1)}}), "Or", Arr({Comp({})})), Comp({{"a", DW(1)}}), 1},
      {"A bare root", With(DW(3), "Or", Arr({})), Nil(), 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnitPtr original = Por::Util::CopyUnit(*c.pattern, F());
    auto left_out = std::make_shared<Dml::ReportSpecification::KeySet>();
    left_out->insert(Common::Guid{});
    Dml::ReportSpecification request = DmlTest::Request(std::move(c.pattern), Comp({{"LimitOptions", DW(2)}}));
    request.AddKeys(left_out);
    Dml::RelaxedSpecification relaxed = request.Relax(names);
    EXPECT_EQ(relaxed.removed, c.removed);
    EXPECT_TRUE(Por::Util::UnitsEqual(relaxed.specification.GetPattern(), *c.relaxed));
    EXPECT_TRUE(Por::Util::UnitsEqual(request.GetPattern(), *original));  // the request is left as it was
    EXPECT_EQ(relaxed.specification.GetOptions(), request.GetOptions());
    EXPECT_EQ(*relaxed.specification.GetKeys(), *left_out);
    EXPECT_NE(relaxed.specification.GetKeys(), request.GetKeys());
  }
}

TEST(ReportSpecification, RequestQueries) {
  UnitPtr pattern = With(Comp({{"n", DW(1)}}), "ObjectID", Nil());
  Trait(*pattern, "Is", Str(u"x"));
  Dml::ReportSpecification request = DmlTest::Request(std::move(pattern), Comp({{"LimitOptions", DW(2)}}));
  EXPECT_TRUE(request.PatternHasObjectId());
  EXPECT_FALSE(Por::Util::HasTrait(request.GetKeyView(), "ObjectID"));
  EXPECT_TRUE(Por::Util::HasTrait(request.GetKeyView(), "Is"));
  EXPECT_TRUE(request.HasLimit());
  EXPECT_EQ(request.GetLimit(), 2u);
  EXPECT_EQ(request.GetOffset(), 0u);
  EXPECT_EQ(request.GetSorting(), nullptr);
  EXPECT_EQ(request.GetViewSpec().pattern.get(), &request.GetPattern());

  // Copies share the ids to leave out.
  Dml::ReportSpecification copy = request;
  EXPECT_FALSE(copy.HasKeys());
  auto ids = std::make_shared<Dml::ReportSpecification::KeySet>();
  ids->insert(Common::Guid());
  request.AddKeys(ids);
  request.AddKeys(nullptr);
  EXPECT_TRUE(copy.HasKeys());
  EXPECT_EQ(copy.GetKeys(), request.GetKeys());
  EXPECT_FALSE(DmlTest::Request(Comp({})).HasKeys());

  EXPECT_EQ(ErrorOf([] { Dml::ReportSpecification(nullptr, nullptr, F()); }).GetCode(), 0xFC0001u);
}

TEST(ReportSpecification, CopiesWithIdsOfTheirOwn) {
  Dml::ReportSpecification request = DmlTest::Request(
      Comp({}), Comp({{"LimitOptions", DW(2)}, {"OffsetOptions", DW(3)}, {"SortingOptions", Arr({DmlTest::SortKey("n", false)})}}));
  Common::Guid first, second;
  first.data1 = 1;
  second.data1 = 2;
  request.AddKeys(std::make_shared<Dml::ReportSpecification::KeySet>(Dml::ReportSpecification::KeySet{first}));

  Dml::ReportSpecification excluding = request.Excluding({second});
  EXPECT_EQ(*excluding.GetKeys(), (Dml::ReportSpecification::KeySet{first, second}));
  EXPECT_EQ(*request.GetKeys(), Dml::ReportSpecification::KeySet{first});
  EXPECT_EQ(excluding.GetOffset(), 3u);

  Dml::ReportSpecification page = request.WithoutOffset();
  EXPECT_FALSE(Dml::ReportOptions::HasOffset(page.GetOptions()));
  EXPECT_EQ(page.GetLimit(), 5u);
  EXPECT_TRUE(page.HasSorting());
  EXPECT_EQ(*page.GetKeys(), Dml::ReportSpecification::KeySet{first});
  EXPECT_NE(page.GetKeys(), request.GetKeys());
  EXPECT_EQ(request.GetOffset(), 3u);  // the caller's options stay as they were

  // No limit stays no limit; a limit near the top saturates.
  EXPECT_FALSE(DmlTest::Request(Comp({}), Comp({{"OffsetOptions", DW(3)}})).WithoutOffset().HasLimit());
  EXPECT_EQ(DmlTest::Request(Comp({}), Comp({{"LimitOptions", DW(0xFFFFFFF0u)}, {"OffsetOptions", DW(0x20)}}))
                .WithoutOffset()
                .GetLimit(),
            0xFFFFFFFFu);
  EXPECT_EQ(DmlTest::Request(Comp({})).WithoutOffset().GetOptions(), nullptr);
}

TEST(ReportSpecification, InvalidError) {
  Common::Error cause = Common::Error::Create(0x1, 0x0129000D);
  Common::Error error = DmlTest::Request(Comp({})).MakeInvalidError(0x2, cause);
  EXPECT_EQ(error.GetCode(), 0xFC0023u);
  EXPECT_EQ(error.GetText(),
            u"DML: The request specification '" + Por::Util::UnitToText(*Comp({})) + u"' with options '---' is invalid.");
  EXPECT_EQ(error.GetCause().GetCode(), 0x0129000Du);
}

TEST(StoreErrors, CodesTextsAndTests) {
  UnitPtr object = Comp({{"a", DW(5)}});
  const Common::WString text = Por::Util::UnitToText(*object);
  struct {
    Common::Error error;
    uint32_t code;
    Common::WString text;
  } cases[] = {
      {Dml::Errors::MakeObjectNotFound(0x1, *object), 0xFC001B, u"DML: An object with ID '" + text + u"' cannot be found."},
      {Dml::Errors::MakeObjectExists(0x1, *object), 0xFC0020, u"DML: Object '" + text + u"' already exists."},
      {Dml::Errors::MakeCompositeStoreFailure(0x1, u"Update"), 0xFC0032,
       u"DML: Composite store operation 'Update' has failed."},
      {Dml::Errors::MakeCustomStoreFailure(0x1, u"History"), 0xFC0033,
       u"DML: An error occurred in custom store 'History'."},
      {Dml::Errors::MakeCannotUpdate(0x1, *object), 0xFC0024, u"DML: Cannot update an object with ID '" + text + u"'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.error.GetCode(), c.code);
    EXPECT_EQ(c.error.GetText(), c.text);
    EXPECT_EQ(c.error.GetNumberField("TraceLevel"), 1u);
  }

  // The tests find their code anywhere in the chain.
  Common::Error composite = Dml::Errors::MakeCompositeStoreFailure(0x1, u"Update");
  EXPECT_FALSE(Dml::Errors::IsObjectExists(composite));
  composite.SetCause(cases[1].error);
  EXPECT_TRUE(Dml::Errors::IsObjectExists(composite));
  EXPECT_FALSE(Dml::Errors::IsObjectNotFound(composite));
  EXPECT_FALSE(Dml::Errors::IsObjectExists(Common::Error()));
  Common::Error middle = Dml::Errors::MakeCompositeStoreFailure(0x1, u"y");
  middle.SetCause(cases[0].error);
  Common::Error deep = Dml::Errors::MakeCustomStoreFailure(0x1, u"x");
  deep.SetCause(middle);
  EXPECT_TRUE(Dml::Errors::IsObjectNotFound(deep));
  EXPECT_FALSE(Dml::Errors::IsObjectExists(deep));
}

}  // namespace
