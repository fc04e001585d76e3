#include "por/match/constraint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.h"
#include "common/text.h"
#include "por/match/nil_traits.h"
#include "por/module_error.h"
#include "por/unit_fixtures.h"

namespace Por {
namespace Match {
namespace {

using namespace Por::Testing;
using Log = std::vector<std::string>;

template <class T>
std::string Show(const T& v) {
  return std::to_string(v);
}
std::string Show(const Common::WString& v) { return Common::ToUtf8(v); }
std::string Show(const Common::Guid& v) { return Common::Guid::ToString(v); }
std::string Show(bool v) { return v ? "true" : "false"; }

template <class T>
class ValueRecorder final : public ValueConstraintDefinition<T> {
 public:
  using Arg = typename ValueConstraintDefinition<T>::Arg;
  explicit ValueRecorder(Log& log) : log_(log) {}
  void DefineEqual(Arg v) override { log_.push_back("Equal " + Show(v)); }
  void DefineGreater(Arg v) override { log_.push_back("Greater " + Show(v)); }
  void DefineGreaterOrEqual(Arg v) override { log_.push_back("GreaterOrEqual " + Show(v)); }
  void DefineLess(Arg v) override { log_.push_back("Less " + Show(v)); }
  void DefineLessOrEqual(Arg v) override { log_.push_back("LessOrEqual " + Show(v)); }
  void DefineRange(Arg, Arg) override { log_.push_back("Range"); }
  void DefineValueInItem(Arg v) override { log_.push_back("In " + Show(v)); }
  void DefineUnconstrained() override { log_.push_back("Unconstrained"); }

 private:
  Log& log_;
};

// Logs every call; accepts the conditions of every kind unless told to ignore Strings.
class Recorder final : public ConstraintDefinition {
 public:
  explicit Recorder(bool accept_strings = true) : accept_strings_(accept_strings) {}
#define DEFINE_KIND(name, type)                               \
  void Define(const ValueConstraint<type>& c) override {      \
    log.push_back(#name);                                     \
    if (!accept_strings_ && std::string(#name) == "String") return; \
    ValueRecorder<type> values(log);                          \
    c.Accept(values);                                         \
  }
  VELRUN_MATCH_KINDS(DEFINE_KIND)
#undef DEFINE_KIND
  void DefineProperty(const NameRef& name, const Constraint& c) override {
    Recorder nested;
    c.Define(nested);
    std::string line = std::string("Property ") + name.GetText() + " {";
    for (const std::string& s : nested.log) line += " " + s + ";";
    log.push_back(line + " }");
  }
  void DefineIs(const Common::WString& type) override { log.push_back("Is " + Common::ToUtf8(type)); }
  Log log;

 private:
  bool accept_strings_;
};

Log Replay(const View::Unit& pattern, bool accept_strings = true) {
  Recorder recorder(accept_strings);
  PlainConstraint(pattern).Define(recorder);
  return recorder.log;
}

TEST(ConstraintTest, ReplaysThePatternVocabulary) {
  EXPECT_EQ(Replay(*DW(5)), (Log{"DWord", "Equal 5"}));
  EXPECT_EQ(Replay(*With(DW(5), "Greater", DW(3))), (Log{"DWord", "Greater 3"}));
  EXPECT_EQ(Replay(*Comp({{"A", DW(1)}, {"B", Str(u"x")}})),
            (Log{"Property A { DWord; Equal 1; }", "Property B { String; Equal x; }"}));
  // Every comparison keeps its kind and 64-bit values arrive whole; the order is fixed.
  UnitPtr all = Comp({});
  Trait(*all, "LessEqual", Dbl(0.5));
  Trait(*all, "Less", SQW(-1099511627776));
  Trait(*all, "GreaterEqual", Str(u"s"));
  Trait(*all, "Greater", QW(1099511627776));
  Trait(*all, "EqualValue", Bool(true));
  Trait(*all, "EqualValue", SByte(-3));
  Trait(*all, "Is", Str(u"A"));
  Trait(*all, "Is", Str(u"B"));
  Trait(*all, "Unknown", DW(1));
  EXPECT_EQ(Replay(*all), (Log{"Is A", "Is B", "Boolean", "Equal true", "SByte", "Equal -3", "QWord",
                               "Greater 1099511627776", "String", "GreaterOrEqual s", "SQWord", "Less -1099511627776",
                               "Double", "LessOrEqual 0.500000"}));
  // Values without conditions, and a pattern with any trait, define no equality.
  for (UnitPtr& value : [] {
         std::vector<UnitPtr> v;
         v.push_back(Nil());
         v.push_back(Bytes({1}));
         v.push_back(Err(0xFA0001));
         v.push_back(Arr({DW(1)}));
         v.push_back(Comp({}));
         return v;
       }()) {
    EXPECT_EQ(Replay(*With(DW(5), "EqualValue", std::move(value))), Log{});
  }
  EXPECT_EQ(Replay(*With(DW(5), "Other", Nil())), Log{});
}

TEST(ConstraintTest, ValueInLists) {
  EXPECT_EQ(Replay(*With(Nil(), "ValueIn", Arr({}))), Log{});
  EXPECT_EQ(Replay(*With(Nil(), "ValueIn", Arr({Nil(), DW(1)}))), Log{});
  EXPECT_EQ(Replay(*With(Nil(), "ValueIn", Arr({DW(6), DW(5)}))), (Log{"DWord", "In 6", "In 5"}));
  // The first element decides; a later element of another kind fails only when accepted.
  Recorder recorder;
  UnitPtr mixed = With(Nil(), "ValueIn", Arr({Str(u"a"), DW(5)}));
  try {
    PlainConstraint(*mixed).Define(recorder);
    ADD_FAILURE();
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetCode(), 0xFA000Au);
  }
  EXPECT_EQ(recorder.log, (Log{"String", "In a"}));
  EXPECT_EQ(Replay(*mixed, false), Log{"String"});
  EXPECT_THROW(Replay(*With(Nil(), "ValueIn", DW(1))), Common::Error);
}

TEST(ConstraintTest, IsMustBeAString) {
  UnitPtr pattern = With(With(DW(5), "Is", DW(7)), "EqualValue", DW(1));
  Recorder recorder;
  try {
    PlainConstraint(*pattern).Define(recorder);
    ADD_FAILURE();
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetText(),
              u"POR: There is a mismatch in object internal structure. Expected object type is 'string', actual "
              u"object type is 'dword'.");
  }
  EXPECT_EQ(recorder.log, Log{});
}

TEST(ConstraintTest, ThrowingDefinitionAndNilTraits) {
  struct Equalities final : ThrowingValueConstraintDefinition<uint32_t> {
    void DefineEqual(uint32_t) override {}
    void DefineValueInItem(uint32_t) override {}
    void DefineUnconstrained() override {}
  } definition;
  const char* names[] = {"Greater", "GreaterOrEqual", "Less", "LessOrEqual", "Range"};
  for (int i = 0; i < 5; ++i) {
    try {
      switch (i) {
        case 0: definition.DefineGreater(1); break;
        case 1: definition.DefineGreaterOrEqual(1); break;
        case 2: definition.DefineLess(1); break;
        case 3: definition.DefineLessOrEqual(1); break;
        default: definition.DefineRange(1, 2);
      }
      ADD_FAILURE();
    } catch (const ModuleError& e) {
      EXPECT_EQ(e.GetCode(), 0xFA0001u);
      EXPECT_EQ(e.GetText(), u"Unimplemented ValueConstraintDefenition for \"" + Common::WidenBytes(names[i]) + u"\"");
    }
  }

  UnitPtr counter = With(With(With(DW(1), "Nil", Nil()), "Nil", DW(2)), "Kept", Nil());
  Util::RemoveNilTraits(counter);
  EXPECT_EQ(TraitList(*counter).size(), 1u);
  UnitPtr none;
  Util::RemoveNilTraits(none);
}

}  // namespace
}  // namespace Match
}  // namespace Por
