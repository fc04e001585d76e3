#include "dml/client/operations/operations_enumerator.h"

#include <gtest/gtest.h>

#include "dml/client/operations/operation_definitions.h"
#include "dml/object_key.h"
#include "dml/stores/operation_batch.h"
#include "dml/support/dml_fixtures.h"
#include "dml/support/test_store.h"
#include "por/util/copy_unit.h"
#include "por/util/diff.h"

namespace {

using namespace Por::Testing;
using DmlTest::KeyedObject;
using DmlTest::KeyOf;
using DmlTest::TestObjectStore;

std::string Id(uint32_t n) { return TestObjectStore::IdText(Dml::GetObjectId(*KeyedObject(n))); }

UnitPtr Definition(const char16_t* type, std::initializer_list<Prop> arguments) {
  UnitPtr definition = Comp(arguments);
  Trait(*definition, "Is", Str(u"Dml::Operation::Definition"));
  Trait(*definition, "Is", Str(type));
  return definition;
}

// The calls the operations of the definition make, run as one batch on a store holding 1 to 4.
std::vector<std::string> RunDefinition(const Por::View::Unit& definition, Common::Error* error = nullptr) {
  TestObjectStore store(F());
  for (uint32_t n = 1; n <= 4; ++n) store.Put(*KeyedObject(n, {{"kind", Str(n % 2 ? u"odd" : u"even")}}));
  store.ClearCalls();
  Dml::StoreOperationBatch batch;
  batch.Append(Dml::Operation::Apply(definition, F()));
  Common::Error result = DmlTest::RunSync([&](Async::ActionHandler& h) { return batch.Run(store, h); });
  if (error != nullptr) *error = result;
  return store.Calls();
}

Common::Error ApplyError(const Por::View::Unit& definition) {
  try {
    Dml::Operation::Apply(definition, F());
  } catch (const Common::Error& error) {
    return error;
  }
  return Common::Error();
}

TEST(OperationsEnumerator, BatchesExpandInPlaceInOrder) {
  UnitPtr patch = Por::Util::CreatePackedDiff(*KeyedObject(4), *KeyedObject(4, {{"v", DW(1)}}), F());
  UnitPtr definition = Definition(
      u"Dml::Operation::BatchOperation",
      {{"Operations",
        Arr({Definition(u"Dml::Operation::CreateObject", {{"Object", KeyedObject(9)}}),
             Definition(u"Dml::Operation::BatchOperation",
                        {{"Operations", Arr({Definition(u"Dml::Operation::DeleteObject", {{"Key", KeyOf(1)}}),
                                             Definition(u"Dml::Operation::DeleteObject", {{"Key", KeyOf(2)}})})}}),
             Definition(u"Dml::Operation::UpdateObject", {{"Key", KeyOf(4)}, {"Patch", std::move(patch)}})})}});
  EXPECT_EQ(Dml::Operation::Apply(*definition, F()).size(), 4u);
  EXPECT_EQ(RunDefinition(*definition), (std::vector<std::string>{"Begin", "Create " + Id(9), "Delete " + Id(1), "Delete " + Id(2),
                                                        "Update " + Id(4), "Commit"}));
}

TEST(OperationsEnumerator, PatternOperations) {
  UnitPtr patch = With(Comp({{"v", DW(1)}}), "PackedDiff", Nil());
  UnitPtr odd = Comp({{"kind", Str(u"odd")}});
  UnitPtr update = Definition(u"Dml::Operation::UpdateByPattern", {{"Pattern", Por::Util::CopyUnit(*odd, F())},
                                                                    {"Patch", std::move(patch)}});
  EXPECT_EQ(RunDefinition(*update), (std::vector<std::string>{"Begin", "ReadObjects", "Update " + Id(1), "Update " + Id(3),
                                                    "Commit"}));
  // Without "Options" the request has none; with them they hold (here a limit of one).
  UnitPtr remove = Definition(u"Dml::Operation::DeleteByPattern", {{"Pattern", Por::Util::CopyUnit(*odd, F())}});
  EXPECT_EQ(RunDefinition(*remove), (std::vector<std::string>{"Begin", "ReadObjects", "Delete " + Id(1), "Delete " + Id(3),
                                                    "Commit"}));
  UnitPtr limited = Definition(u"Dml::Operation::DeleteByPattern",
                               {{"Pattern", std::move(odd)}, {"Options", Comp({{"LimitOptions", DW(1)}})}});
  EXPECT_EQ(RunDefinition(*limited), (std::vector<std::string>{"Begin", "ReadObjects", "Delete " + Id(1), "Commit"}));
}

TEST(OperationsEnumerator, DefinitionsOfTheOperationFactory) {
  // "Options" left unassigned (Nil, flagged "Nil") reads as no options.
  const Dml::Operation::OperationFactory factory(F());
  Dml::ObjectPtr odd = DmlTest::Share(Comp({{"kind", Str(u"odd")}}));
  EXPECT_EQ(RunDefinition(*factory.MakeDeleteByPattern(odd, nullptr)),
            (std::vector<std::string>{"Begin", "ReadObjects", "Delete " + Id(1), "Delete " + Id(3), "Commit"}));
  EXPECT_EQ(RunDefinition(*factory.MakeDeleteByPattern(odd, DmlTest::Share(Comp({{"LimitOptions", DW(1)}})))),
            (std::vector<std::string>{"Begin", "ReadObjects", "Delete " + Id(1), "Commit"}));
}

TEST(OperationsEnumerator, RefusedDefinitions) {
  struct Case {
    const char* name;
    UnitPtr definition;
    const char16_t* text;
  };
  Case cases[] = {
      {"CreateWithoutObject", Definition(u"Dml::Operation::CreateObject", {}), u"Cannot find operation argument!"},
      {"UpdateWithoutKey", Definition(u"Dml::Operation::UpdateObject", {{"Patch", Comp({})}}),
       u"Cannot find operation argument!"},
      {"DeleteWithoutKey", Definition(u"Dml::Operation::DeleteObject", {}), u"Cannot find operation argument!"},
      // A pattern operation without a pattern would select every object.
      {"DeleteByPatternWithoutPattern", Definition(u"Dml::Operation::DeleteByPattern", {}),
       u"Cannot find operation argument!"},
      {"UpdateByPatternWithoutPattern", Definition(u"Dml::Operation::UpdateByPattern", {{"Patch", Comp({})}}),
       u"Cannot find operation argument!"},
      {"DefinitionAlone", With(Comp({}), "Is", Str(u"Dml::Operation::Definition")), u"Unknown operation definition"},
      {"NestedUnknown",
       Definition(u"Dml::Operation::BatchOperation", {{"Operations", Arr({Definition(u"Dml::Operation::X", {})})}}),
       u"Unknown operation definition"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Common::Error error = ApplyError(*c.definition);
    EXPECT_EQ(error.GetCode(), 0xFC0001u);
    EXPECT_EQ(error.GetText(), c.text);
  }
  EXPECT_TRUE(Dml::Operation::Impl::HasIsTrait(*cases[5].definition));
  EXPECT_FALSE(Dml::Operation::Impl::HasIsTrait(*KeyedObject(1)));
  // A batch without "Operations" has none.
  EXPECT_TRUE(Dml::Operation::Apply(*Definition(u"Dml::Operation::BatchOperation", {}), F()).empty());
}

}  // namespace
