// One request, one answer on every store: a seeded random sequence of creates, updates (key changes
// onto free and taken ids included), deletes, deletes by pattern and reads by pattern runs on
// "in-memory://", both first-schema schemes and "sqlite-v2://" side by side; after every step the
// outcome (the error codes, or the objects) and the full contents must be the same on all of them;
// every step commits, a failed one too.
// The same sequence runs through the "SplitHistory" composite and through a core's write-back cache;
// beside the composite runs a plain in-memory store, whose error codes the composite's must give
// (under its own 0xFC0032, 0xFC0033 and 0xF90004 where it wraps them).
// The pools hold the edges: Doubles NaN, +-inf, -0.0 and a subnormal; Strings beyond U+FFFF beside
// U+E000..U+FFFF; one property "x" of every value type, Nil included, for "Not" over each scalar
// type; sorted reads by a DWord, a Double and a String with offset and limit over objects lacking
// the key.
//
// VELRUN_DIFF_STEPS and VELRUN_DIFF_SEEDS make a longer run (default: 1000 steps, 1 seed); a
// failure names the seed and the step, and prints the step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "dml/client/options/pattern_factory.h"
#include "dml/client/options/report_options.h"
#include "dml/db/protocols_repository.h"
#include "dml/object_key.h"
#include "dml/stores/store_operations.h"
#include "dml/stores/write_back_caching_store.h"
#include "dml/support/dml_fixtures.h"
#include "fs/temp_dir.h"
#include "por/util/copy_unit.h"
#include "por/util/diff.h"
#include "por/util/paths.h"
#include "por/util/unit_to_text.h"
#include "por/value_type_index.h"

namespace {

using namespace Por::Testing;
using namespace DmlTest;

constexpr char16_t kItemType[] = u"Test::Item";
constexpr char16_t kEventType[] = u"EventManagement::Event";
constexpr char16_t kActivityType[] = u"Tol::History::Plain::Activity";
constexpr uint32_t kIds = 12;  // few ids, so creates and key changes collide often

const Dml::PatternFactory& Patterns() {
  static const std::unique_ptr<Dml::PatternFactory> patterns = Dml::NewPatternFactory();
  return *patterns;
}

enum class Variant { kPlain, kSplitHistory, kWriteBack };

// One store under test, made as a core makes it from its descriptor.
struct Lane {
  std::string name;
  std::unique_ptr<Dml::ObjectStoreType> type;
  std::unique_ptr<Dml::ObjectStore> store;
};

std::string ErrorText(const Common::Error& error) { return Common::ToUtf8(Common::Error::ToText(error)); }

std::string Text(const Por::View::Unit& unit) { return Common::ToUtf8(Por::Util::UnitToText(unit)); }

// The codes of an error chain, outermost first; empty for success.
std::vector<uint32_t> Codes(Common::Error error) {
  std::vector<uint32_t> codes;
  for (; error; error = error.GetCause()) codes.push_back(error.GetCode());
  return codes;
}

std::string CodesText(const std::vector<uint32_t>& codes) {
  std::ostringstream out;
  out << std::hex;
  for (uint32_t code : codes) out << "0x" << code << " ";
  return codes.empty() ? "ok" : out.str();
}

UnitPtr Id(uint32_t n) {
  Common::Guid id;
  id.data1 = n;
  return With(GuidU(id), "PrimaryKey", Nil());
}

// What one step did on one store: its error codes and the objects it read (as texts, in order).
struct Outcome {
  std::vector<uint32_t> codes;
  std::vector<std::string> objects;
  std::string detail;  // the error's text, for the failure message only

  bool operator==(const Outcome& other) const { return codes == other.codes && objects == other.objects; }
};

std::string Describe(const Outcome& outcome) {
  std::string out = CodesText(outcome.codes) + outcome.detail;
  for (const std::string& object : outcome.objects) out += "\n    " + object;
  return out;
}

// The random sequence. Values come from small pools so that patterns find something; every pool
// holds the hard cases of its type.
class Generator {
 public:
  explicit Generator(uint64_t seed, Variant variant) : random_(seed), variant_(variant) {}

  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(random_() % n); }
  bool Chance(uint32_t percent) { return Below(100) < percent; }
  uint32_t AnyId() { return 1 + Below(kIds); }

  UnitPtr Number() {
    switch (Below(9)) {
      case 0: return DW(Below(4));
      case 1: return DW(std::numeric_limits<uint32_t>::max());
      case 2: return SDW(static_cast<int32_t>(Below(5)) - 2);
      case 3: return SDW(std::numeric_limits<int32_t>::min());
      case 4: return SQW(Chance(50) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max());
      case 5: return QW(Below(3));
      case 6: return QW(std::numeric_limits<int64_t>::max() + uint64_t{Below(2)});  // 2^63-1 and 2^63
      case 7: return QW(Chance(50) ? std::numeric_limits<uint64_t>::max() : uint64_t{1} << 63);
      default: return Bool(Chance(50));
    }
  }

  UnitPtr String() {
    static const char16_t* const kTexts[] = {u"a",        u"ab",   u"abc", u"O'Brien", u"it''s", u"100%",
                                             u"a_b",      u"axb",  u"",    u"\u00e9t\u00e9", u"\u65e5\u672c",
                                             u"\"q\"",    u"A",    u"%",   u"a\U0001F600b", u"\U0001F600",
                                             u"\ue000",   u"\ufffd", u"\uffff", u"\U00010000"};
    return Str(kTexts[Below(sizeof(kTexts) / sizeof(kTexts[0]))]);
  }

  UnitPtr Double() {
    static const double kDoubles[] = {0.5,
                                      -1.25,
                                      1.0000001,
                                      1.0000002,
                                      1e300,
                                      0.0,
                                      -0.0,
                                      1.0,
                                      std::numeric_limits<double>::denorm_min(),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::quiet_NaN()};
    return Dbl(kDoubles[Below(sizeof(kDoubles) / sizeof(kDoubles[0]))]);
  }

  // A value of any type, Nil, an array and composites included.
  UnitPtr Any() {
    switch (Below(8)) {
      case 0: return Nil();
      case 1: return Number();
      case 2: return String();
      case 3: return Double();
      case 4: return Arr({DW(1)});
      case 5: return Comp({});
      case 6: return Comp({{"k", DW(Below(2))}});
      default: return GuidU(Common::Guid());
    }
  }

  // A scalar of the type of `own` (a Number, a String or a Double).
  UnitPtr LikeOf(const Por::View::Unit& own) {
    switch (Por::Util::GetValueTypeIndex(own)) {
      case Por::Type::kString: return String();
      case Por::Type::kDouble: return Double();
      default: return Por::Util::CopyUnitValue(own, F());
    }
  }

  // "Not" over a scalar of each type, and over a constraint of one.
  UnitPtr NotPattern(const char* name) {
    UnitPtr value;
    switch (Below(3)) {
      case 0: value = Number(); break;
      case 1: value = String(); break;
      default: value = Double(); break;
    }
    UnitPtr own = Por::Util::CopyUnitValue(*value, F());
    UnitPtr inner;
    switch (Below(4)) {
      case 0: inner = std::move(value); break;
      case 1: inner = With(Por::Util::CopyUnitValue(*own, F()), Chance(50) ? "Greater" : "LessEqual", std::move(value)); break;
      case 2: {
        UnitPtr list = Arr({});
        Append(*list, std::move(value));
        Append(*list, LikeOf(*own));
        inner = With(Por::Util::CopyUnitValue(*own, F()), "ValueIn", std::move(list));
        break;
      }
      default:
        inner = Por::Util::GetValueTypeIndex(*own) == Por::Type::kString
                    ? With(Str(u""), "Like", Like())
                    : std::move(value);
        break;
    }
    return On(name, With(std::move(own), "Not", std::move(inner)));
  }

  // An order constraint, "Between", "ValueIn", equality or "Not" over a Double or a String.
  UnitPtr RangePattern() {
    const bool doubles = Chance(50);
    const char* name = doubles ? "d" : "s";
    auto bound = [&] { return doubles ? Double() : String(); };
    UnitPtr own = doubles ? Dbl(0) : Str(u"");
    switch (Below(6)) {
      case 0: return On(name, bound());
      case 1: return On(name, With(std::move(own), "Between", Comp({{"From", bound()}, {"To", bound()}})));
      case 2: return On(name, With(std::move(own), "ValueIn", Arr({bound(), bound()})));
      case 3: return On(name, With(std::move(own), "Not", bound()));
      default: {
        const char* ops[] = {"Greater", "GreaterEqual", "Less", "LessEqual"};
        return On(name, With(std::move(own), ops[Below(4)], bound()));
      }
    }
  }

  UnitPtr Nested() {
    UnitPtr inner = Comp({});
    if (Chance(70)) Set(*inner, "k", Number());
    if (Chance(50)) Set(*inner, "m", Comp({{"s", String()}}));
    return inner;
  }

  // An item key as the item tree stores it: a composite of strings, a nested composite now and then.
  UnitPtr Key() {
    static const char16_t* const kTypes[] = {u"file", u"folder"};
    static const char16_t* const kLocals[] = {u"a", u"b", u"O'x"};
    UnitPtr key = Comp({{"TypeId", Str(kTypes[Below(2)])}, {"LocalId", Str(kLocals[Below(3)])}});
    if (Chance(20)) Set(*key, "Tags", Comp({{"g", DW(Below(2))}}));
    return key;
  }

  // The trait "Is" of an object: an item, and where the variant routes them, finished activities
  // of the history store and events of the write-back cache.
  void Type(Por::Construction::Unit& object) {
    uint32_t pick = Below(10);
    if (variant_ == Variant::kSplitHistory && pick < 3) {
      Trait(object, "Is", Str(kActivityType));
      Set(object, "State", DW(4 + Below(2)));  // 5: finished, kept by the history store
    } else if (variant_ == Variant::kWriteBack && pick < 2) {
      Trait(object, "Is", Str(kEventType));
    } else {
      Trait(object, "Is", Str(kItemType));
    }
  }

  UnitPtr Object(uint32_t id) {
    UnitPtr object = Comp({});
    Set(*object, "ID", Id(id));
    Type(*object);
    if (Chance(80)) Set(*object, "n", Number());
    if (Chance(70)) Set(*object, "s", String());
    if (Chance(30)) Set(*object, "c", Nested());
    if (Chance(20)) Set(*object, "z", Nil());
    if (Chance(20)) Set(*object, "a.b", Number());
    if (Chance(20)) Set(*object, "x^y", String());
    if (Chance(40)) Set(*object, "d", Double());
    if (Chance(60)) Set(*object, "x", Any());
    if (Chance(20)) {
      // At most one element: the second schema keeps a Searchable array as a set of item rows,
      // which does not keep the order of the elements (see docs/dml.md).
      UnitPtr items = Arr({});
      if (Chance(70)) Append(*items, DW(Below(4)));
      Set(*object, "arr", With(std::move(items), "Searchable", Nil()));
    }
    if (Chance(30)) Set(*object, "key", Key());
    if (Chance(30)) {
      // Arrays of composites are kept whole, in order, on every store.
      UnitPtr parents = Arr({});
      for (uint32_t n = Below(3); n > 0; --n) Append(*parents, Key());
      Set(*object, "parents", With(std::move(parents), "Searchable", Nil()));
    }
    if (Chance(15)) Set(*object, "plain", Arr({DW(Below(4)), DW(Below(4))}));  // not Searchable
    return object;
  }

  // A pattern of one property `name` over `value`, with `trait` (when given) over `operand`.
  static UnitPtr On(const char* name, UnitPtr value) { return Comp({{name, std::move(value)}}); }

  UnitPtr Pattern() {
    switch (Below(38)) {
      case 30: return Malformed();
      case 31: {  // a malformed constraint where the rows or the registry alone would answer nothing
        UnitPtr pattern = Malformed();
        Trait(*pattern, "Is", Str(u"Nobody::Type"));
        return pattern;
      }
      case 20: return On("key", With(Comp({}), "EqualValue", Key()));  // an item by its key
      case 21: return On("parents", With(Arr({}), "IncludedInArray", Key()));  // items by parent
      case 22: {  // an item by parent and name
        UnitPtr pattern = On("parents", With(Arr({}), "IncludedInArray", Key()));
        UnitPtr name = String();
        UnitPtr own = Por::Util::CopyUnitValue(*name, F());
        Set(*pattern, "s", With(std::move(own), "EqualValue", std::move(name)));
        return pattern;
      }
      case 23: return On(Chance(50) ? "parents" : "plain", With(Arr({}), "AnyValue", Nil()));  // the array exists
      case 24: return On(Chance(50) ? "key" : "c", Nil());  // the composite exists
      case 25: return On("plain", With(Arr({}), "ValueIncludedInArray", DW(Below(4))));
      case 26: return On("parents", Arr({Key()}));  // the whole array
      case 27: {
        UnitPtr alternatives = Arr({});
        Append(*alternatives, On("s", String()));
        Append(*alternatives, On("n", Number()));
        return With(Comp({}), "Or", std::move(alternatives));
      }
      case 28: return On("key", Comp({{"TypeId", Str(u"file")}}));
      case 29: return On("c", With(Comp({}), "EqualValue", Nested()));
      case 18: return On("ID", With(Nil(), "PrimaryKey", Nil()));
      case 19: return On("z", With(Nil(), "AnyValue", Nil()));
      case 15: return On("d", Double());
      case 16: return Comp({});
      case 17: return On("arr", With(Arr({}), "ValueIncludedInArray", DW(Below(4))));
      case 11: return On("ID", Id(AnyId()));
      case 12: return On("z", Nil());
      case 13: return On("a.b", Number());
      case 14: return On("x^y", String());
      case 0: return On("n", Number());
      case 1: return On("s", String());
      case 2: return On("s", With(Str(u""), "Like", Like()));
      case 3: {
        UnitPtr bound = Number();
        const char* ops[] = {"Greater", "GreaterEqual", "Less", "LessEqual"};
        UnitPtr own = Por::Util::CopyUnitValue(*bound, F());
        return On("n", With(std::move(own), ops[Below(4)], std::move(bound)));
      }
      case 4: {
        UnitPtr first = Number();
        UnitPtr own = Por::Util::CopyUnitValue(*first, F());
        UnitPtr list = Arr({});
        Append(*list, std::move(first));
        Append(*list, Por::Util::CopyUnitValue(*own, F()));
        return On("n", With(std::move(own), "ValueIn", std::move(list)));
      }
      case 5: return On("c", Comp({{"k", Number()}}));
      case 6: return On("c", Comp({{"m", Comp({{"s", String()}})}}));
      case 7: return With(Comp({}), "Is", Str(Chance(70) ? kItemType : kEventType));
      case 8: return On("s", With(Str(u""), "Not", String()));
      case 32:
      case 33: return NotPattern("x");
      case 34: return NotPattern(Chance(50) ? "n" : "d");
      case 35:
      case 36:
      case 37: return RangePattern();
      case 9: return Comp({{"n", Number()}, {"s", String()}});
      default: return With(On("s", String()), "Is", Str(kItemType));
    }
  }

  // A constraint no object can meet as written, or a trait no store knows: every store refuses it
  // alike.
  UnitPtr Malformed() {
    switch (Below(13)) {
      case 9: return On("n", With(DW(1), "EqualValue", QW(1)));  // the rows hold QWord 1 as "1" too
      case 10: return On("s", With(Str(u""), "Shiny", Str(u"a")));
      case 11: return With(Comp({}), "Shiny", Nil());
      case 12: return With(Comp({}), "Is", With(Str(kItemType), "Shiny", Nil()));
      case 0: return On("n", With(DW(1), "ValueIn", DW(1)));
      case 1: return On("n", With(DW(1), "Greater", Str(u"a")));
      case 2: return On("n", With(Nil(), "Less", DW(2)));
      case 3: return On("n", With(DW(1), "Between", Comp({{"To", DW(3)}})));
      case 4: return On("n", With(DW(1), "Between", Comp({{"From", DW(0)}, {"To", SDW(3)}})));
      case 5: return On("s", With(Str(u""), "Like", DW(1)));
      case 6: return On("n", With(DW(0), "ValueIncludedInArray", DW(0)));
      case 7: {
        UnitPtr alternatives = Arr({});
        Append(*alternatives, On("s", String()));
        Append(*alternatives, On("s", With(DW(0), "Like", Str(u"a%"))));
        return With(Comp({}), "Or", std::move(alternatives));
      }
      default: return On("c", Comp({{"k", With(DW(0), "Not", With(DW(0), "GreaterEqual", Nil()))}}));
    }
  }

  UnitPtr Like() {
    static const char16_t* const kLikes[] = {u"a%", u"%b", u"a_b", u"%\u00e9%", u"_", u"O'%", u"100%", u"%%", u"",
                                             u"a__b", u"%\U0001F600%"};
    return Str(kLikes[Below(sizeof(kLikes) / sizeof(kLikes[0]))]);
  }

 private:
  std::mt19937_64 random_;
  Variant variant_;
};

uint64_t Setting(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != 0 ? std::strtoull(text, nullptr, 10) : fallback;
}

class StoreDifferential : public testing::TestWithParam<Variant> {
 protected:
  // Fresh, empty stores in a folder of their own.
  void Open(const std::string& name) {
    lanes_.clear();
    const Common::WString suffix = GetParam() == Variant::kSplitHistory ? u"#Feature=SplitHistory" : u"";
    const std::string folder = dir_.at(name);
    Add("in-memory", u"in-memory://" + suffix);
    Add("sqlite", u"sqlite://" + Common::FromUtf8(folder + "/v1.db3") + suffix);
    // Filtered files keep the rows of activity-history objects under the indexed predicates only,
    // so patterns over other properties of those objects cannot find them there: by design, and
    // only the history variant makes such objects.
    if (GetParam() != Variant::kSplitHistory)
      Add("filteredv1", u"filteredv1://" + Common::FromUtf8(folder + "/filtered.db3") + suffix);
    Add("sqlite-v2", u"sqlite-v2://" + Common::FromUtf8(folder + "/v2.db3") + suffix);
    plain_ = lanes_.size();
    if (GetParam() == Variant::kSplitHistory) Add("plain in-memory", u"in-memory://");
  }

  // A composite's error codes: the plain store's, or those under the composite's own failure
  // (0xFC0032), its component's (0xFC0033) and the job's that carried it (0xF90004).
  static bool SameCodes(const std::vector<uint32_t>& composite, const std::vector<uint32_t>& plain) {
    auto own = composite.begin();
    while (own != composite.end() && (*own == 0xFC0032u || *own == 0xFC0033u || *own == 0xF90004u)) ++own;
    return std::vector<uint32_t>(own, composite.end()) == plain && composite.empty() == plain.empty();
  }

  void Add(const std::string& name, const Common::WString& descriptor) {
    Lane lane;
    lane.name = name;
    lane.type = Dml::Detail::StaticProtocolsRepository().CreateStoreType(descriptor);
    lane.store = lane.type->CreateStore(F(), Patterns(), "");
    if (GetParam() == Variant::kWriteBack) {
      lane.store = Dml::MakeWriteBackCachingObjectStore(std::move(lane.store),
                                                        Share(With(Comp({}), "Is", Str(kEventType))), F());
    }
    lanes_.push_back(std::move(lane));
  }

  using Step = std::function<Outcome(Dml::ObjectStoreTransaction&)>;

  // Runs `step` on every store, each in a transaction of its own that then commits, also after a
  // failed step (a failed write must leave every object as and where it was); compares the
  // outcomes and then the contents.
  void RunStep(const std::string& what, const Step& step) {
    std::vector<Outcome> outcomes;
    for (Lane& lane : lanes_) {
      std::unique_ptr<Dml::ObjectStoreTransaction> transaction = BeginSync(*lane.store);
      ASSERT_NE(transaction, nullptr) << lane.name;
      Outcome outcome = step(*transaction);
      Common::Error end = CommitSync(*transaction);
      ASSERT_FALSE(end) << lane.name << " " << what << ": " << ErrorText(end);
      outcomes.push_back(std::move(outcome));
    }
    for (size_t i = 1; i < lanes_.size(); ++i) {
      const bool same = i < plain_ ? outcomes[i] == outcomes[0]
                                   : SameCodes(outcomes[0].codes, outcomes[i].codes) &&
                                         outcomes[0].objects == outcomes[i].objects;
      ASSERT_TRUE(same) << what << "\n  " << lanes_[0].name << ": " << Describe(outcomes[0]) << "\n  "
                        << lanes_[i].name << ": " << Describe(outcomes[i]);
    }
    std::vector<std::vector<std::string>> contents;
    for (Lane& lane : lanes_) contents.push_back(Contents(lane));
    for (size_t i = 1; i < lanes_.size(); ++i) {
      ASSERT_TRUE(contents[i] == contents[0]) << "contents after " << what << " on " << lanes_[i].name << "\n"
                                              << Difference(contents[0], contents[i], lanes_[0].name, lanes_[i].name);
    }
    Remember(contents[0]);
  }

  // The objects only one of two contents holds.
  static std::string Difference(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                const std::string& a_name, const std::string& b_name) {
    std::string out;
    for (const std::string& object : a)
      if (std::find(b.begin(), b.end(), object) == b.end()) out += "only on " + a_name + ":\n" + object;
    for (const std::string& object : b)
      if (std::find(a.begin(), a.end(), object) == a.end()) out += "only on " + b_name + ":\n" + object;
    return out;
  }

  // Every object of a store, as texts in id order.
  std::vector<std::string> Contents(Lane& lane) {
    auto transaction = BeginSync(*lane.store);
    Outcome all = Read(*transaction, Everything());
    EXPECT_TRUE(all.codes.empty()) << lane.name << ": " << Describe(all);
    RollbackSync(*transaction);
    return all.objects;
  }

  static UnitPtr Everything() { return Comp({{"ID", With(GuidU(Common::Guid()), "AnyValue", Nil())}}); }

  // The objects a pattern reads, ordered by id (stores order unsorted reads as they like).
  static Outcome Read(Dml::ObjectStoreTransaction& transaction, UnitPtr pattern) {
    Outcome outcome;
    Common::Error error;
    std::vector<Dml::ObjectPtr> objects = ReadSync(transaction, Request(std::move(pattern)), false, &error);
    outcome.codes = Codes(error);
    if (error) outcome.detail = " " + ErrorText(error);
    std::vector<std::pair<Common::Guid, std::string>> keyed;
    for (const Dml::ObjectPtr& object : objects) keyed.emplace_back(Dml::GetObjectId(*object), Text(*object));
    std::sort(keyed.begin(), keyed.end());
    for (auto& entry : keyed) outcome.objects.push_back(std::move(entry.second));
    return outcome;
  }

  // A sorted read by one key over the objects holding a value of its type, or over every object
  // (those lacking the key sort first), with a page when `limit` is not 0: the objects in the order
  // delivered (every store breaks ties by id).
  static Outcome ReadSorted(Dml::ObjectStoreTransaction& transaction, const std::string& name, bool descending,
                            bool everything, uint32_t offset, uint32_t limit) {
    auto leaf = [&name] { return name == "d" ? Dbl(0) : name == "s" ? Str(u"") : DW(0); };
    UnitPtr pattern = everything ? Everything() : Comp({{name, With(leaf(), "AnyValue", Nil())}});
    UnitPtr key = leaf();
    if (descending) Trait(*key, "Descending", Nil());
    UnitPtr options = Comp({{"SortingOptions", Arr({Comp({{name, std::move(key)}})})}});
    if (limit != 0) {
      Set(*options, "LimitOptions", DW(limit));
      Set(*options, "OffsetOptions", DW(offset));
    }
    Outcome outcome;
    Common::Error error;
    std::vector<Dml::ObjectPtr> objects = ReadSync(transaction, Request(std::move(pattern), std::move(options)), false, &error);
    outcome.codes = Codes(error);
    if (error) outcome.detail = " sorted: " + ErrorText(error);
    for (const Dml::ObjectPtr& object : objects) outcome.objects.push_back(Text(*object));
    return outcome;
  }

  static Outcome Done(const Common::Error& error) {
    Outcome outcome;
    outcome.codes = Codes(error);
    if (error) outcome.detail = " " + ErrorText(error);
    return outcome;
  }

  // The model of the contents: the reference store's objects by id number.
  void Remember(const std::vector<std::string>&) {
    stored_.clear();
    auto transaction = BeginSync(*lanes_[0].store);
    std::vector<Dml::ObjectPtr> objects = ReadSync(*transaction, Request(Everything()));
    for (const Dml::ObjectPtr& object : objects) stored_[Dml::GetObjectId(*object)] = object;
    RollbackSync(*transaction);
  }

  Dml::ObjectPtr Stored(uint32_t id) const {
    auto found = stored_.find(Dml::GetObjectId(*Comp({{"ID", Id(id)}})));
    return found == stored_.end() ? nullptr : found->second;
  }

  void RunSequence(uint64_t seed, uint64_t steps) {
    Generator g(seed, GetParam());
    for (uint64_t n = 0; n < steps && !HasFatalFailure(); ++n) {
      std::string at = "seed " + std::to_string(seed) + " step " + std::to_string(n) + ": ";
      uint32_t pick = g.Below(100);
      if (pick < 30) {
        std::shared_ptr<Por::Construction::Unit> object(g.Object(g.AnyId()));
        RunStep(at + "create " + Text(*object), [object](Dml::ObjectStoreTransaction& t) {
          return Done(CreateSync(t, *object));
        });
      } else if (pick < 55) {
        uint32_t id = g.AnyId();
        Dml::ObjectPtr before = Stored(id);
        // A key change onto a free or a taken id now and then.
        uint32_t next = g.Chance(15) ? g.AnyId() : id;
        std::shared_ptr<Por::Construction::Unit> after(g.Object(next));
        std::shared_ptr<Por::Construction::Unit> patch(
            Por::Util::CreatePackedDiff(before != nullptr ? *before : *g.Object(id), *after, F()));
        std::shared_ptr<Por::Construction::Unit> key(Id(id));
        RunStep(at + "update " + std::to_string(id) + " to " + Text(*after), [key, patch](Dml::ObjectStoreTransaction& t) {
          return Done(UpdateSync(t, *key, *patch));
        });
      } else if (pick < 65) {
        std::shared_ptr<Por::Construction::Unit> key(Id(g.AnyId()));
        RunStep(at + "delete " + Text(*key), [key](Dml::ObjectStoreTransaction& t) {
          return Done(RunSync([&](Async::ActionHandler& h) { return t.DeleteObject(*key, nullptr, h); }));
        });
      } else if (pick < 72) {
        std::shared_ptr<Por::Construction::Unit> pattern(g.Pattern());
        RunStep(at + "delete by pattern " + Text(*pattern), [pattern](Dml::ObjectStoreTransaction& t) {
          Dml::StoreOperationPtr operation =
              Dml::StoreOperations::MakeDeleteByPattern(Request(Por::Util::CopyUnit(*pattern, F())), F());
          return Done(RunSync([&](Async::ActionHandler& h) { return operation->Execute(t, h); }));
        });
      } else if (pick < 78) {
        // A read sorted by a DWord (names with "." included), a Double or a String, now and then
        // paged, over the objects holding one or over all.
        static const char* const kNames[] = {"a.b", "n", "d", "s"};
        const std::string name = kNames[g.Below(4)];
        const bool descending = g.Chance(50);
        const bool everything = g.Chance(50);
        const uint32_t limit = g.Chance(60) ? 1 + g.Below(4) : 0;
        const uint32_t offset = g.Below(4);
        RunStep(at + "select sorted by " + name + (descending ? " descending" : "") + (everything ? " of all" : "") +
                    (limit != 0 ? " offset " + std::to_string(offset) + " limit " + std::to_string(limit) : ""),
                [=](Dml::ObjectStoreTransaction& t) { return ReadSorted(t, name, descending, everything, offset, limit); });
      } else {
        std::shared_ptr<Por::Construction::Unit> pattern(g.Pattern());
        RunStep(at + "select " + Text(*pattern), [pattern](Dml::ObjectStoreTransaction& t) {
          Outcome outcome = Read(t, Por::Util::CopyUnit(*pattern, F()));
          if (outcome.codes.empty()) {
            // The count of the same pattern.
            Common::Error error;
            std::vector<Dml::ObjectPtr> counted =
                ReadSync(t, Request(Por::Util::CopyUnit(*pattern, F()), CounterOptions()), true, &error);
            outcome.codes = Codes(error);
            if (error) outcome.detail = " count: " + ErrorText(error);
            if (counted.size() == 1)
              outcome.objects.push_back("count " + std::to_string(Dml::ReportOptions::GetCounterValue(*counted[0])));
          }
          return outcome;
        });
      }
    }
  }

  TempDir dir_;
  std::vector<Lane> lanes_;
  size_t plain_ = 0;  // the lanes from here on are plain stores beside composite ones
  std::map<Common::Guid, Dml::ObjectPtr> stored_;
};

TEST_P(StoreDifferential, RandomWorkHasOneAnswer) {
  const uint64_t steps = Setting("VELRUN_DIFF_STEPS", 1000);
  const uint64_t seeds = Setting("VELRUN_DIFF_SEEDS", 1);
  for (uint64_t seed = 1; seed <= seeds && !HasFatalFailure(); ++seed) {
    Open("seed" + std::to_string(seed));
    RunSequence(seed * 7919 + static_cast<uint64_t>(GetParam()), steps);
  }
}

// "_" takes one character, a character outside the 16-bit range (two code units) included.
TEST_P(StoreDifferential, LikeCountsCharactersAlike) {
  Open("like");
  const char16_t* const texts[] = {u"ab", u"a\U0001F600b", u"a\U0001F600\U0001F601b", u"\U0001F600", u"axyb",
                                   u"\u00e9\U0001F600", u"a\u00A0b"};
  for (uint32_t n = 0; n < sizeof(texts) / sizeof(texts[0]) && !HasFatalFailure(); ++n) {
    std::shared_ptr<Por::Construction::Unit> object(Comp({{"ID", Id(n + 1)}, {"s", Str(texts[n])}}));
    Trait(*object, "Is", Str(kItemType));
    RunStep("create " + Text(*object), [object](Dml::ObjectStoreTransaction& t) { return Done(CreateSync(t, *object)); });
  }
  const char16_t* const likes[] = {u"a_b", u"a__b", u"_", u"__", u"%\U0001F600%", u"a%\U0001F601b", u"_\U0001F600",
                                   u"%_", u"a_%_b", u"\U0001F600%"};
  for (const char16_t* like : likes) {
    if (HasFatalFailure()) break;
    std::shared_ptr<Por::Construction::Unit> pattern(Comp({{"s", With(Str(u""), "Like", Str(like))}}));
    RunStep("select " + Text(*pattern), [pattern](Dml::ObjectStoreTransaction& t) {
      return Read(t, Por::Util::CopyUnit(*pattern, F()));
    });
  }
  // The expected answers, on the reference store: the table above must not agree on nothing.
  auto transaction = BeginSync(*lanes_[0].store);
  EXPECT_EQ(Read(*transaction, Comp({{"s", With(Str(u""), "Like", Str(u"a_b"))}})).objects.size(), 2u);
  EXPECT_EQ(Read(*transaction, Comp({{"s", With(Str(u""), "Like", Str(u"a__b"))}})).objects.size(), 2u);
  EXPECT_EQ(Read(*transaction, Comp({{"s", With(Str(u""), "Like", Str(u"_"))}})).objects.size(), 1u);
  RollbackSync(*transaction);
}

// The edges, one by one: "Not" over a value of each scalar type among values of every type; Doubles
// at their edges under every comparison; Strings beyond U+FFFF in ranges; sorted pages by a DWord,
// a Double and a String over objects lacking the key.
TEST_P(StoreDifferential, EdgesHaveOneAnswer) {
  Open("edges");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<UnitPtr> xs;
  xs.push_back(Str(u"b"));
  xs.push_back(Nil());
  xs.push_back(DW(7));
  xs.push_back(Dbl(1.5));
  xs.push_back(Bool(true));
  xs.push_back(Arr({DW(1)}));
  xs.push_back(Comp({}));
  const double ds[] = {nan, inf, -inf, -0.0, 0.0, 5e-324, 1.0, -2.5, 1.0000001};
  const char16_t* const ss[] = {u"a", u"\ufffd", u"\U0001F600", u"\ue000", u"\uffff", u"b\U00010000"};
  const uint32_t ns[] = {100, 3, 20, 7, 1};
  const uint32_t objects = 12;
  for (uint32_t n = 0; n < objects && !HasFatalFailure(); ++n) {
    std::shared_ptr<Por::Construction::Unit> object(Comp({{"ID", Id(n + 1)}}));
    Trait(*object, "Is", Str(kItemType));
    if (n < xs.size()) Set(*object, "x", Por::Util::CopyUnit(*xs[n], F()));
    if (n < sizeof(ds) / sizeof(ds[0])) Set(*object, "d", Dbl(ds[n]));
    if (n % 2 == 0 && n / 2 < sizeof(ss) / sizeof(ss[0])) Set(*object, "s", Str(ss[n / 2]));
    if (n % 3 != 2 && n / 2 < sizeof(ns) / sizeof(ns[0])) Set(*object, "n", DW(ns[n / 2]));
    RunStep("create " + Text(*object), [object](Dml::ObjectStoreTransaction& t) { return Done(CreateSync(t, *object)); });
  }
  std::vector<UnitPtr> patterns;
  std::vector<UnitPtr> operands;
  operands.push_back(Str(u"a"));
  operands.push_back(DW(7));
  operands.push_back(DW(8));
  operands.push_back(SQW(7));
  operands.push_back(Bool(false));
  operands.push_back(Dbl(1.5));
  operands.push_back(Dbl(nan));
  for (UnitPtr& value : operands) {
    UnitPtr own = Por::Util::CopyUnitValue(*value, F());
    patterns.push_back(Comp({{"x", With(std::move(own), "Not", std::move(value))}}));
  }
  patterns.push_back(Comp({{"x", With(Str(u""), "Not", With(Str(u""), "Like", Str(u"a%")))}}));
  patterns.push_back(Comp({{"x", With(DW(0), "Not", With(DW(0), "ValueIn", Arr({DW(7), DW(9)})))}}));
  patterns.push_back(Comp({{"x", With(DW(0), "Not", With(DW(0), "Greater", DW(3)))}}));
  for (double bound : {nan, inf, -inf, -0.0, 0.0, 5e-324, 1.0}) {
    patterns.push_back(Comp({{"d", Dbl(bound)}}));
    for (const char* op : {"Greater", "GreaterEqual", "Less", "LessEqual", "Not"})
      patterns.push_back(Comp({{"d", With(Dbl(0), op, Dbl(bound))}}));
    patterns.push_back(Comp({{"d", With(Dbl(0), "Between", Comp({{"From", Dbl(-1.0)}, {"To", Dbl(bound)}}))}}));
    patterns.push_back(Comp({{"d", With(Dbl(0), "Between", Comp({{"From", Dbl(bound)}, {"To", Dbl(nan)}}))}}));
    patterns.push_back(Comp({{"d", With(Dbl(0), "ValueIn", Arr({Dbl(bound), Dbl(1.0)}))}}));
    patterns.push_back(Comp({{"d", With(Dbl(0), "Not", With(Dbl(0), "Greater", Dbl(bound)))}}));
  }
  for (const char16_t* bound : {u"\U0001F600", u"\ufffd", u"\ue000", u"b"}) {
    for (const char* op : {"Greater", "GreaterEqual", "Less", "LessEqual"})
      patterns.push_back(Comp({{"s", With(Str(u""), op, Str(bound))}}));
  }
  for (const UnitPtr& pattern : patterns) {
    if (HasFatalFailure()) break;
    std::shared_ptr<Por::Construction::Unit> shared(Por::Util::CopyUnit(*pattern, F()));
    RunStep("select " + Text(*shared), [shared](Dml::ObjectStoreTransaction& t) {
      return Read(t, Por::Util::CopyUnit(*shared, F()));
    });
  }
  for (const char* name : {"n", "d", "s"}) {
    for (const bool descending : {false, true}) {
      for (const bool everything : {false, true}) {
        for (const uint32_t limit : {0u, 3u}) {
          if (HasFatalFailure()) break;
          RunStep(std::string("select sorted by ") + name + (descending ? " descending" : "") +
                      (everything ? " of all" : "") + (limit != 0 ? " offset 2 limit 3" : ""),
                  [=](Dml::ObjectStoreTransaction& t) { return ReadSorted(t, name, descending, everything, 2, limit); });
        }
      }
    }
  }
  // The answers themselves, on the reference store.
  auto transaction = BeginSync(*lanes_[0].store);
  EXPECT_EQ(Read(*transaction, Comp({{"x", With(Str(u""), "Not", Str(u"a"))}})).objects.size(), 1u);
  EXPECT_EQ(Read(*transaction, Comp({{"d", Dbl(nan)}})).objects.size(), 0u);
  EXPECT_EQ(Read(*transaction, Comp({{"d", With(Dbl(0), "Greater", Dbl(1.0))}})).objects.size(), 3u);  // 1.0000001 inf nan
  EXPECT_EQ(Read(*transaction, Comp({{"d", Dbl(0.0)}})).objects.size(), 2u);
  // By code point: U+FFFD, U+E000, U+FFFF and U+1F600 (a surrogate pair).
  EXPECT_EQ(Read(*transaction, Comp({{"s", With(Str(u""), "GreaterEqual", Str(u"\ue000"))}})).objects.size(), 4u);
  EXPECT_EQ(ReadSorted(*transaction, "n", false, true, 2, 3).objects.size(), 3u);
  RollbackSync(*transaction);
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreDifferential,
                         testing::Values(Variant::kPlain, Variant::kSplitHistory, Variant::kWriteBack),
                         [](const testing::TestParamInfo<Variant>& info) -> std::string {
                           switch (info.param) {
                             case Variant::kPlain: return "Plain";
                             case Variant::kSplitHistory: return "SplitHistory";
                             default: return "WriteBack";
                           }
                         });

}  // namespace
