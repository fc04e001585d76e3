#include <gtest/gtest.h>

#include <boost/python/dict.hpp>
#include <boost/python/tuple.hpp>
#include <string>
#include <vector>

#include "por/in_memory_unit_factory.h"
#include "por/util/binary_data.h"
#include "por/util/unit_compare.h"
#include "por/util/arrays.h"
#include "por/util/properties.h"
#include "por/util/value_access.h"
#include "por/value_type_index.h"
#include "pybind/runtime/credentials.h"
#include "pybind/runtime/runtime.h"
#include "pybind/units/flat_factory.h"
#include "pybind/units/flat_text.h"
#include "pybind/units/python_to_unit.h"
#include "pybind/units/unit_class.h"
#include "pycommon/error_codes.h"
#include "python_env.h"

namespace PyBind {
namespace {

namespace bp = boost::python;
using test::Eval;
using test::TextOf;

constexpr Common::LineTag kTag = 0x1234;

class UnitsTest : public ::testing::Test {
 protected:
  void SetUp() override { test::EnsureInterpreter(); }

  template <class F>
  Common::Error ErrorOf(F f) {
    try {
      f();
    } catch (const Common::Error& e) {
      EXPECT_FALSE(PyErr_Occurred());
      return e;
    }
    ADD_FAILURE() << "no error";
    return Common::Error();
  }

  // {a: [1, {b: 2}]} as a handle.
  UnitHandle Tree() {
    return ObjectToUnitHandle(kTag, Eval("{'a': [1, {'b': 2}]}"), UnitMonitorRecord(kAllocUntracked));
  }
};

TEST_F(UnitsTest, FlatTypeTableAndIntegerBuilders) {
  RuntimeHolder runtime(kTag);
  FlatFactory& flat = runtime.GetFlatFactory();
  EXPECT_EQ(flat.IdFromObject(Eval("'dword'")), 6);
  EXPECT_EQ(flat.IdFromObject(Eval("velrun.plain.ITEM_ARRAY")), 33);
  EXPECT_EQ(flat.NameById(16), "empty_composite");
  EXPECT_TRUE(flat.InfoById(17).ptr() == Eval("velrun.plain.COMPLEX_TRAIT").ptr());
  Common::Error unknown = ErrorOf([&] { flat.NameById(34); });
  EXPECT_EQ(unknown.GetCode(), kErrorFlatType);
  EXPECT_EQ(TextOf(unknown), "Unsupported flat type info '34'.");
  EXPECT_EQ(TextOf(ErrorOf([&] { flat.NameById(-1); })), "Unsupported flat type info '-1'.");
  for (int32_t id : {2, 9, 20, 27}) EXPECT_NE(flat.IntegerBuilderById(id), nullptr);
  for (int32_t id : {0, 1, 10, 19, 28, 99}) {
    Common::Error error = ErrorOf([&] { flat.IntegerBuilderById(id); });
    EXPECT_EQ(error.GetCode(), kErrorIntMode);
    EXPECT_EQ(error.GetCause().GetCode(), id == 99 ? kErrorFlatType : kErrorIntegerType) << id;
  }
}

TEST_F(UnitsTest, ObjectToUnitAndNone) {
  EXPECT_EQ(ObjectToUnitOrNull(kTag, bp::object()), nullptr);
  EXPECT_TRUE(ObjectToUnitHandleOrNull(kTag, bp::object(), UnitMonitorRecord(kAllocUntracked)).IsEmpty());
  Common::Error none = ErrorOf([] { ObjectToUnit(kTag, bp::object()); });
  EXPECT_EQ(none.GetCode(), kErrorUnitCast);
  EXPECT_EQ(none.GetLineTag(), kTag);
  EXPECT_EQ(TextOf(none), "Cannot cast an object of type 'NoneType' to 'Unit'.");
  EXPECT_TRUE(Por::Util::IsComposite(*ObjectToUnit(kTag, bp::tuple())));
  // A Unit argument gives a copy of the node it designates.
  std::unique_ptr<Por::Construction::Unit> copy = ObjectToUnit(kTag, Eval("velrun.plain.Unit({'a': {'b': 3}}).a"));
  EXPECT_TRUE(Por::Util::IsComposite(*copy));
  EXPECT_NE(Por::Util::FindProperty(*copy, "b"), nullptr);
}

TEST_F(UnitsTest, HandleResolution) {
  UnitHandle tree = Tree();
  EXPECT_EQ(Por::Util::GetValueTypeIndex(tree.ChildByName("a").ChildByIndex(1).ChildByName("b").Resolve()),
            Por::Type::kSQWord);
  struct Case {
    const char* what;
    UnitHandle handle;
    uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {"empty", UnitHandle(), kErrorUninitializedUnit, "Cannot get access to uninitialized unit object."},
      {"missing name", tree.ChildByName("x"), kErrorPropertyAccess,
       "Cannot get access to property with name 'x' in composite unit."},
      {"name on an array", tree.ChildByName("a").ChildByName("b"), kErrorPropertyAccess,
       "Cannot get access to property with name 'b' in composite unit."},
      {"index on a composite", tree.ChildByIndex(0), kErrorArrayElementAccess,
       "Cannot get access to array element with index '0' in array unit."},
      {"index beyond the end", tree.ChildByName("a").ChildByIndex(2), 0xFA000F, nullptr},
  };
  for (const Case& c : cases) {
    Common::Error error = ErrorOf([&] { c.handle.Resolve(); });
    EXPECT_EQ(error.GetCode(), c.code) << c.what;
    if (c.text != nullptr) {
      EXPECT_EQ(TextOf(error), c.text) << c.what;
    }
  }
  UnitPathStep no_index = UnitPathStep::Index(0);
  no_index.has_index = false;
  EXPECT_EQ(ErrorOf([&] { no_index.Apply(tree.Resolve(), true); }).GetCode(), kErrorInternal);
  EXPECT_EQ(UnitPathStep::Name("x").Apply(tree.Resolve(), false), nullptr);
}

TEST_F(UnitsTest, BranchesShareTheRoot) {
  UnitHandle tree = ObjectToUnitHandle(kTag, Eval("{'a': {'b': {'c': 1}}}"), UnitMonitorRecord(kAllocUntracked));
  UnitHandle branch = tree.Branch(".a.b", false);
  EXPECT_EQ(branch.GetRoot(), tree.GetRoot());
  EXPECT_EQ(branch.GetPath().size(), 2u);
  EXPECT_TRUE(tree.Branch(".a.x", true).IsEmpty());
  EXPECT_TRUE(tree.Branch(".a^t", true).IsEmpty());
  Common::Error error = ErrorOf([&] { tree.Branch(".a.x", false); });
  EXPECT_EQ(TextOf(error), "Cannot get access to property with name '.a.x' in composite unit.");
}

TEST_F(UnitsTest, ExtractUnit) {
  EXPECT_TRUE(ExtractOrThrow<Unit>(kTag, bp::object()).GetHandle().IsEmpty());
  Unit unit = ExtractOrThrow<Unit>(kTag, Eval("velrun.plain.Unit([5])[0]"));
  EXPECT_EQ(unit.GetHandle().GetPath().size(), 1u);
  Common::Error error = ErrorOf([] { ExtractOrThrow<Unit>(kTag, Eval("5")); });
  EXPECT_EQ(error.GetCode(), kErrorUnexpectedType);
  EXPECT_EQ(error.GetLineTag(), kTag);
}


// Records what the flat factory's walk hands over: predicate texts and type codes.
class Recorder final : public FlatConsumer, public Por::Flat::NullTupleVisitor {
 public:
  explicit Recorder(size_t stop_after) : stop_after_(stop_after) {}
  bool Consume(const Por::Flat::Tuple& tuple, FlatContext& context) override {
    context_ = &context;
    tuple.Accept(*this);
    return records.size() == stop_after_;
  }
  void Subject(const Common::Guid& subject) override { null_subjects = null_subjects && subject.IsNull(); }
  void Predicate(const Por::Flat::TuplePredicate& predicate) override {
    records.push_back(context_->InternPredicate(predicate));
  }
  void Value(int type, const void*, size_t) override { records.back() += ":" + std::to_string(type); }

  std::vector<std::string> records;
  bool null_subjects = true;

 private:
  size_t stop_after_;
  FlatContext* context_ = nullptr;
};

// Flat records; a record may instead carry a nested collection, whose unit it passes on as a
// COMPLEX_TRAIT stream built while the outer build runs.
class Records final : public FlatCollection {
 public:
  struct Record {
    std::string predicate;
    int32_t type;
    std::string value;
    Records* nested;
  };
  explicit Records(std::vector<Record> records) : records_(std::move(records)) {}
  void Accept(FlatCollectionVisitor& visitor, FlatConstructionContext& context) override {
    for (const Record& r : records_) {
      if (r.nested != nullptr) {
        std::vector<uint8_t> stream;
        Por::Util::WriteBinaryData(*context.BuildUnit(*r.nested), stream);
        visitor.Visit(r.predicate, r.type, stream.data(), stream.size());
      } else {
        visitor.Visit(r.predicate, r.type, r.value.data(), r.value.size());
      }
    }
  }

 private:
  std::vector<Record> records_;
};

TEST_F(UnitsTest, FlattenHandsTuplesOfTheNullSubject) {
  RuntimeHolder runtime(kTag);
  std::unique_ptr<Por::Construction::Unit> unit = ObjectToUnit(kTag, Eval("({'a': 1, 'b': {}}, [('t', True)])"));
  Recorder all(0);
  runtime.GetFlatFactory().Flatten(*unit, all);
  EXPECT_TRUE(all.null_subjects);
  EXPECT_EQ(all.records, (std::vector<std::string>{".a:9", ".b:16", "^t:1"}));
  Recorder first(1);
  runtime.GetFlatFactory().Flatten(*unit, first);
  EXPECT_EQ(first.records.size(), 1u);
}

TEST_F(UnitsTest, BuildUnitFromRecordsWithNestedCollections) {
  RuntimeHolder runtime(kTag);
  Records inner({{".x", kFlatSQWord, "1", nullptr}});
  Records outer({{".a", kFlatSQWord, "5", nullptr}, {".a^t", 17, "", &inner}});
  std::unique_ptr<Por::Construction::Unit> built = runtime.GetFlatFactory().BuildUnit(outer);
  EXPECT_TRUE(Por::Util::UnitsEqual(*built, *ObjectToUnit(kTag, Eval("{'a': (5, [('t', {'x': 1})])}"))));
  Records none({});
  Common::Error error = ErrorOf([&] { runtime.GetFlatFactory().BuildUnit(none); });
  EXPECT_EQ(error.GetCode(), kErrorInternal);
}

TEST_F(UnitsTest, FlatTextOfNothingAndOfAUnit) {
  RuntimeHolder runtime(kTag);
  FlatFactory& flat = runtime.GetFlatFactory();
  Por::Construction::UnitFactory& factory = *runtime.GetUnitFactory();
  EXPECT_EQ(RenderFlatTextOrNull(nullptr, TextFormatOptions(), flat, factory), u"<NULL>");
  std::unique_ptr<Por::Construction::Unit> unit = ObjectToUnit(kTag, Eval("{'a': 1}"));
  TextFormatOptions options;
  options.align = u"> ";
  EXPECT_EQ(RenderFlatTextOrNull(unit.get(), options, flat, factory), u"> [\n>     ('.a', 'sqword', 1),\n> ]");
}

TEST_F(UnitsTest, CredentialsFromTuplesAndObjects) {
  Credentials given = ToCredentials(Eval("('alice', 'secret', 0)"));
  EXPECT_EQ(given.user_name, u"alice");
  EXPECT_EQ(given.password, u"secret");
  Credentials object = ToCredentials(Eval("velrun.common.Credentials('bob', 'pw')"));
  EXPECT_EQ(object.user_name, u"bob");
  EXPECT_EQ(object.password, u"pw");
  // The constructor's errors (0x01FA000A with the cause) carry the script's call stack; here no
  // script runs, so only their failing is checked (tests/python/test_credentials.py has the codes).
  EXPECT_THROW(ToCredentials(Eval("('alice',)")), Common::Error);
  EXPECT_THROW(ToCredentials(Eval("('alice', '')")), Common::Error);
  EXPECT_NE(ErrorOf([] { ToCredentials(Eval("['alice', 'secret']")); }).GetCode(), 0u);
}

}  // namespace
}  // namespace PyBind
