// One request, one answer on every store. A seeded random sequence of writes and reads runs on
// "in-memory://", both first-schema schemes and "sqlite-v2://" side by side; after every step the
// outcome (the codes of the error chain, or the objects in the order delivered) and the full
// contents must be the same on all of them; every step commits, a failed one too.
//
// The lanes, the test's parameter:
//   Plain         the stores as their type makes them;
//   SplitHistory  each through the "SplitHistory" composite, beside a plain in-memory store whose
//                 error chain the composite's must give under its own 0xFC0032 and 0xFC0033;
//   WriteBack     each under a write-back cache of events;
//   Core          each under a core's whole store stack over the "SplitHistory" composite (stamps,
//                 monitoring, masking, constraint relaxing, the write-back cache), its deletes by
//                 pattern going the client's road: a count through the core's post office, then
//                 pages registered with its editor.
//
// Values are drawn at the edges of every type: Blobs with NUL and 0xFF, Doubles NaN, +-inf, -0.0
// and a subnormal, empty strings and strings beyond U+FFFF, the integer limits, errors, arrays and
// composites; values carry "Source", "Is" and "ForeignKey" now and then, and names are non-ASCII,
// hold "." or "^", or are empty (refused alike). Patterns put every leaf trait over each type, with
// operands of that type, of another, Nil, or with traits of their own; "Not" and "Or" nest. Reads
// draw sort keys, limit, offset, "ReverseReportOrder" and counters, by ReadObjects, ReadCount or
// iteration, and compare in the order delivered; an unwindowed read's count equals its length.
//
// VELRUN_DIFF_STEPS and VELRUN_DIFF_SEEDS make a longer run (default: 600 steps, 1 seed);
// VELRUN_DIFF_FIRST_SEED starts elsewhere. A failure names the seed and the step, and prints the step.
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
#include "dml/client/operations/delete_by_pattern.h"
#include "dml/client/options/pattern_factory.h"
#include "dml/client/options/report_options.h"
#include "dml/db/protocols_repository.h"
#include "dml/object_key.h"
#include "dml/server/managed_core.h"
#include "dml/server/scoped_core_dispatcher.h"
#include "dml/stores/store_operations.h"
#include "dml/stores/store_reads.h"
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

enum class Variant { kPlain, kSplitHistory, kWriteBack, kCore };

// One store under test, made as a core makes it from its descriptor; under a core, the core's
// store stack.
struct Lane {
  std::string name;
  std::unique_ptr<Dml::ObjectStoreType> type;
  std::unique_ptr<Dml::ObjectStore> owned;
  std::shared_ptr<Dml::ManagedCore> core;
  Dml::ObjectStore* store = nullptr;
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

Common::Guid IdGuid(uint32_t n) {
  Common::Guid id;
  id.data1 = n;
  return id;
}

UnitPtr Id(uint32_t n) { return With(GuidU(IdGuid(n)), "PrimaryKey", Nil()); }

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

Outcome Done(const Common::Error& error) {
  Outcome outcome;
  outcome.codes = Codes(error);
  if (error) outcome.detail = " " + ErrorText(error);
  return outcome;
}

// The value types, by index (Por::Type).
constexpr int kTypeCount = 17;

// The random sequence. Values come from small pools so that patterns find something; every pool
// holds the edges of its type.
class Generator {
 public:
  explicit Generator(uint64_t seed, Variant variant) : random_(seed), variant_(variant) {}

  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(random_() % n); }
  bool Chance(uint32_t percent) { return Below(100) < percent; }
  uint32_t AnyId() { return 1 + Below(kIds); }
  template <class T>
  T Pick(std::initializer_list<T> pool) {
    return *(pool.begin() + Below(static_cast<uint32_t>(pool.size())));
  }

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
                                             u"\ue000",   u"\ufffd", u"\uffff", u"\U00010000", u"S", u"T"};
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

  UnitPtr Blob() {
    switch (Below(7)) {
      case 0: return Bytes({});
      case 1: return Bytes({0});
      case 2: return Bytes({0xff});
      case 3: return Bytes({'a'});
      case 4: return Bytes({0, 0xff});
      case 5: return Bytes({'a', 0});
      default: return Bytes({0xc3, 0xa9});
    }
  }

  // A value of the type, at its edges: scalars from their pools, arrays and composites small.
  UnitPtr Value(int type) {
    switch (type) {
      case Por::Type::kNil: return Nil();
      case Por::Type::kBoolean: return Bool(Chance(50));
      case Por::Type::kByte: return Byte(Pick<uint8_t>({0, 1, 0x7f, 0xff}));
      case Por::Type::kSByte: return SByte(Pick<int8_t>({-128, -1, 0, 1, 127}));
      case Por::Type::kWord: return Word(Pick<uint16_t>({0, 1, 0xffff}));
      case Por::Type::kSWord: return SWord(Pick<int16_t>({-32768, -1, 0, 2, 32767}));
      case Por::Type::kDWord: return DW(Pick<uint32_t>({0, 1, 2, 3, 0xffffffffu}));
      case Por::Type::kSDWord: return SDW(Pick<int32_t>({INT32_MIN, -2, 0, 1, INT32_MAX}));
      case Por::Type::kQWord:
        return QW(Pick<uint64_t>({0, 2, uint64_t{INT64_MAX}, uint64_t{1} << 63, UINT64_MAX}));
      case Por::Type::kSQWord: return SQW(Pick<int64_t>({INT64_MIN, -1, 0, 1, INT64_MAX}));
      case Por::Type::kDouble: return Double();
      case Por::Type::kBlob: return Blob();
      case Por::Type::kGuid: return GuidU(Chance(30) ? Common::Guid() : IdGuid(AnyId()));
      case Por::Type::kString: return String();
      case Por::Type::kError: return Chance(50) ? Err(0xFC0042) : Err(Pick<uint32_t>({0xFC0042u, 1u}), "other");
      case Por::Type::kArray:
        switch (Below(4)) {
          case 0: return Arr({});
          case 1: return Arr({DW(Below(3))});
          case 2: return Arr({DW(Below(3)), String()});
          default: return Arr({Key()});
        }
      default:
        switch (Below(3)) {
          case 0: return Comp({});
          case 1: return Comp({{"k", DW(Below(2))}});
          default: return Comp({{"k", Number()}, {"m", Comp({{"s", String()}})}});
        }
    }
  }

  int AnyType() { return static_cast<int>(Below(kTypeCount)); }
  UnitPtr Any() { return Value(AnyType()); }

  // A trait value as objects carry them: a String, Nil, or one the rows keep otherwise.
  UnitPtr TraitValue() {
    switch (Below(6)) {
      case 0:
      case 1: return Str(Chance(50) ? u"S" : u"T");
      case 2: return Nil();
      case 3: return Arr({DW(1)});
      case 4: return Bytes({1});
      default: return With(Str(u"S"), "Source", Str(u"inner"));
    }
  }

  // Any value, now and then carrying a trait.
  UnitPtr Traited() {
    UnitPtr value = Any();
    if (Chance(25)) Trait(*value, Pick<const char*>({"Source", "Is", "ForeignKey"}), TraitValue());
    return value;
  }

  UnitPtr Nested() {
    UnitPtr inner = Comp({});
    if (Chance(70)) Set(*inner, "k", Number());
    if (Chance(50)) Set(*inner, "m", Comp({{"s", String()}}));
    if (Chance(3)) Set(*inner, "", DW(1));  // refused alike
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
    const uint32_t pick = Below(10);
    const bool history = variant_ == Variant::kSplitHistory || variant_ == Variant::kCore;
    const bool events = variant_ == Variant::kWriteBack || variant_ == Variant::kCore;
    if (history && pick < 3) {
      Trait(object, "Is", Str(kActivityType));
      Set(object, "State", DW(4 + Below(2)));  // 5: finished, kept by the history store
    } else if (events && pick >= 8) {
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
    if (Chance(70)) Set(*object, "x", Traited());
    if (Chance(25)) Set(*object, "b", Blob());
    if (Chance(10)) Set(*object, "e", Value(Por::Type::kError));
    if (Chance(10)) Set(*object, "\xc3\xa9", String());  // "é"
    if (Chance(10)) Set(*object, "\xe6\x97\xa5", Number());
    if (Chance(2)) Set(*object, "", DW(Below(2)));  // refused alike
    if (Chance(1)) Set(*object, "a&dot;b", DW(1));  // refused alike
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

  // A pattern of one property `name` over `value`.
  static UnitPtr On(const std::string& name, UnitPtr value) { return Comp({{name, std::move(value)}}); }

  // The name a pattern asks for, and the type it mostly holds there (-1: any).
  std::pair<std::string, int> Property() {
    switch (Below(16)) {
      case 0:
      case 1:
      case 2:
      case 3: return {"x", -1};
      case 4: return {"n", Pick<int>({Por::Type::kDWord, Por::Type::kSDWord, Por::Type::kQWord, Por::Type::kSQWord,
                                      Por::Type::kBoolean})};
      case 5: return {"s", Por::Type::kString};
      case 6: return {"d", Por::Type::kDouble};
      case 7: return {"b", Por::Type::kBlob};
      case 8: return {"e", Por::Type::kError};
      case 9: return {"z", Por::Type::kNil};
      case 10: return {"a.b", Por::Type::kDWord};
      case 11: return {"x^y", Por::Type::kString};
      case 12: return {"\xc3\xa9", Por::Type::kString};
      case 13: return {"arr", Por::Type::kArray};
      case 14: return {"plain", Por::Type::kArray};
      default: return {"ID", Por::Type::kGuid};
    }
  }

  // The operand of a constraint trait over a unit of `type`; now and then of another type (which
  // every store refuses alike).
  UnitPtr Operand(const std::string& trait, int type, uint32_t depth) {
    const int own = Chance(6) ? AnyType() : type;
    if (trait == "AnyValue") return Nil();
    if (trait == "Between") {
      UnitPtr range = Comp({});
      if (Chance(95)) Set(*range, "From", Value(own));
      if (Chance(95)) Set(*range, "To", Value(Chance(95) ? own : AnyType()));
      return range;
    }
    if (trait == "ValueIn" || trait == "In") {
      if (Chance(3)) return Value(own);
      UnitPtr list = Arr({});
      for (uint32_t n = Below(4); n > 0; --n) Append(*list, Value(Chance(85) ? own : AnyType()));
      return list;
    }
    if (trait == "Like") return Chance(95) ? Like() : Value(own);
    if (trait == "IncludedInArray" || trait == "ValueIncludedInArray") {
      return Chance(30) ? Key() : Value(Pick<int>({Por::Type::kDWord, Por::Type::kString, Por::Type::kNil,
                                                   Por::Type::kBlob, Por::Type::kDouble, Por::Type::kGuid}));
    }
    if (trait == "Is" || trait == "Source" || trait == "PrimaryKey" || trait == "ForeignKey") return TraitValue();
    if (trait == "Not") return depth < 3 && Chance(60) ? Leaf(type, depth + 1) : Value(own);
    if (trait == "Or") {
      UnitPtr alternatives = Arr({});
      for (uint32_t n = Below(4); n > 0; --n) {
        Append(*alternatives, depth < 3 && Chance(50) ? Leaf(Chance(70) ? type : AnyType(), depth + 1) : Value(own));
      }
      return alternatives;
    }
    return Value(own);  // EqualValue and the orders
  }

  // A constraint trait that means something over a unit of `type`; now and then any of them.
  std::string TraitFor(int type) {
    if (Chance(1)) return "Shiny";  // no store knows it
    std::vector<const char*> names = {"AnyValue", "EqualValue", "ValueIn", "In", "Not", "Or",
                                      "Is",       "Source",     "PrimaryKey", "ForeignKey"};
    const bool ordered = type != Por::Type::kNil && type != Por::Type::kArray && type != Por::Type::kComposite;
    if (ordered || Chance(5)) {
      for (const char* name : {"Greater", "GreaterEqual", "Less", "LessEqual", "Between"}) {
        names.push_back(name);
        names.push_back(name);
      }
    }
    if (type == Por::Type::kString || Chance(3)) {
      names.push_back("Like");
      names.push_back("Like");
    }
    if (type == Por::Type::kArray || Chance(3)) {
      for (int n = 0; n < 3; ++n) {
        names.push_back("IncludedInArray");
        names.push_back("ValueIncludedInArray");
      }
    }
    return names[Below(static_cast<uint32_t>(names.size()))];
  }

  // A pattern unit of `type`: its value alone (equality; a bare Nil asks that the property exist),
  // or a unit of that type carrying one or two constraint traits.
  UnitPtr Leaf(int type, uint32_t depth) {
    if (Chance(30)) return Value(type);
    UnitPtr unit = type == Por::Type::kComposite ? Comp({}) : Value(type);
    if (type == Por::Type::kComposite && Chance(50)) Set(*unit, "k", Number());
    for (uint32_t n = Chance(20) ? 2 : 1; n > 0; --n) {
      const std::string trait = TraitFor(type);
      Trait(*unit, trait, Operand(trait, type, depth));
    }
    return unit;
  }

  UnitPtr Pattern() {
    switch (Below(30)) {
      case 0: return Malformed();
      case 1: return On("key", With(Comp({}), "EqualValue", Key()));  // an item by its key
      case 2: return On("parents", With(Arr({}), "IncludedInArray", Key()));  // items by parent
      case 3: {  // an item by parent and name
        UnitPtr pattern = On("parents", With(Arr({}), "IncludedInArray", Key()));
        Set(*pattern, "s", With(Str(u""), "EqualValue", String()));
        return pattern;
      }
      case 4: return On(Chance(50) ? "key" : "c", Nil());  // the composite exists
      case 5: return On("parents", Arr({Key()}));  // the whole array
      case 6: return On("key", Comp({{"TypeId", Str(u"file")}}));
      case 7: return On("c", With(Comp({}), "EqualValue", Nested()));
      case 8: return On("c", Comp({{"m", Comp({{"s", Leaf(Por::Type::kString, 1)}})}}));
      case 9: return Comp({});
      case 10: return With(Comp({}), "Is", Str(Pick<const char16_t*>({kItemType, kEventType, kActivityType})));
      case 11: {  // alternatives of composites
        UnitPtr alternatives = Arr({});
        for (uint32_t n = 1 + Below(2); n > 0; --n) Append(*alternatives, Single());
        return With(Comp({}), "Or", std::move(alternatives));
      }
      case 12: return With(Single(), "Not", Single());
      case 13: return On("ID", Id(AnyId()));
      case 14: {
        UnitPtr pattern = Single();
        Set(*pattern, Chance(50) ? "s" : "n", Chance(50) ? String() : Number());
        return pattern;
      }
      case 15: return With(Single(), "Is", Str(kItemType));
      default: return Single();
    }
  }

  // A pattern of one property under one leaf.
  UnitPtr Single() {
    auto [name, type] = Property();
    if (type < 0 || Chance(10)) type = AnyType();
    if (Chance(1)) name = "";  // malformed alike
    return On(name, Leaf(type, 1));
  }

  // A constraint no object can meet as written, or a trait no store knows: every store refuses it
  // alike.
  UnitPtr Malformed() {
    switch (Below(9)) {
      case 0: return On("n", With(DW(1), "ValueIn", DW(1)));
      case 1: return On("n", With(DW(1), "Greater", Str(u"a")));
      case 2: return On("n", With(Nil(), "Less", DW(2)));
      case 3: return On("n", With(DW(1), "Between", Comp({{"To", DW(3)}})));
      case 4: return On("s", With(Str(u""), "Like", DW(1)));
      case 5: return On("n", With(DW(0), "ValueIncludedInArray", DW(0)));
      case 6: return With(On("s", String()), "Is", With(Str(kItemType), "Shiny", Nil()));
      case 7: return On("c", Comp({{"", DW(1)}}));
      default: {
        UnitPtr pattern = On("c", Comp({{"k", With(DW(0), "Not", With(DW(0), "GreaterEqual", Nil()))}}));
        Trait(*pattern, "Is", Str(u"Nobody::Type"));  // where the rows alone would answer nothing
        return pattern;
      }
    }
  }

  UnitPtr Like() {
    static const char16_t* const kLikes[] = {u"a%", u"%b", u"a_b", u"%\u00e9%", u"_", u"O'%", u"100%", u"%%", u"",
                                             u"a__b", u"%\U0001F600%"};
    return Str(kLikes[Below(sizeof(kLikes) / sizeof(kLikes[0]))]);
  }

  // A sort key at one of the names objects hold, of a type drawn near what they hold there.
  UnitPtr SortKey() {
    static const char* const kNames[] = {"n", "d", "s", "x", "b", "a.b", "\xc3\xa9", "e"};
    const char* name = kNames[Below(sizeof(kNames) / sizeof(kNames[0]))];
    UnitPtr leaf = Value(Pick<int>({Por::Type::kDWord, Por::Type::kSDWord, Por::Type::kSQWord, Por::Type::kQWord,
                                    Por::Type::kDouble, Por::Type::kString, Por::Type::kBlob, Por::Type::kBoolean,
                                    Por::Type::kGuid, Por::Type::kNil}));
    if (Chance(50)) Trait(*leaf, "Descending", Nil());
    if (Chance(10)) return Comp({{"c", Comp({{"k", std::move(leaf)}})}});
    return Comp({{name, std::move(leaf)}});
  }

  // Read options: sort keys, a page, the reverse order; null now and then.
  UnitPtr Options() {
    if (Chance(20)) return nullptr;
    UnitPtr options = Comp({});
    if (Chance(55)) {
      if (Chance(15)) {
        Set(*options, "SortingOptions", SortKey());
      } else {
        UnitPtr keys = Arr({});
        for (uint32_t n = 1 + (Chance(25) ? 1 : 0); n > 0; --n) Append(*keys, SortKey());
        Set(*options, "SortingOptions", std::move(keys));
      }
    }
    if (Chance(45)) Set(*options, "LimitOptions", DW(Below(6)));
    if (Chance(35)) Set(*options, "OffsetOptions", DW(Below(5)));
    if (Chance(35)) Set(*options, "ReverseReportOrder", Bool(Chance(85)));
    return options;
  }

  // The change of an update by pattern: one property declared anew.
  UnitPtr StatePatch() {
    Por::Util::PackedDiffBuilder builder(F());
    builder.DeclareState(Chance(50) ? u".q" : u".n", *Traited());
    return builder.Release();
  }

 private:
  std::mt19937_64 random_;
  Variant variant_;
};

uint64_t Setting(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != 0 ? std::strtoull(text, nullptr, 10) : fallback;
}

// A step's read: how it reads, and what.
enum class ReadRoad { kObjects, kCount, kIteration };

Outcome Deliveries(const Common::Error& error, const std::vector<Dml::ObjectPtr>& objects) {
  Outcome outcome = Done(error);
  for (const Dml::ObjectPtr& object : objects) {
    if (object == nullptr) {
      outcome.objects.push_back("null");
    } else if (Por::Util::FindUnitByPath(u".CounterValue", *object) != nullptr) {
      outcome.objects.push_back("count " + std::to_string(Dml::ReportOptions::GetCounterValue(*object)));
    } else {
      outcome.objects.push_back(Text(*object));
    }
  }
  return outcome;
}

// The answer of a request by one road, in the order delivered.
Outcome ReadBy(const Dml::ObjectStoreTransaction& transaction, const Dml::ReportSpecification& request, ReadRoad road) {
  if (road != ReadRoad::kIteration) {
    Common::Error error;
    std::vector<Dml::ObjectPtr> objects = ReadSync(transaction, request, road == ReadRoad::kCount, &error);
    return Deliveries(error, objects);
  }
  std::unique_ptr<Dml::ObjectIterator> iterator;
  CollectingConsumer consumer;
  Common::Error error = RunSync([&](Async::ActionHandler& h) { return transaction.BeginIteration(request, iterator, h); });
  if (!error && iterator != nullptr) {
    error = RunSync([&](Async::ActionHandler& h) { return Dml::ConsumeIterator(*iterator, consumer, h); });
  }
  return Deliveries(error, consumer.objects);
}

template <class... U>
std::vector<UnitPtr> List(U... units) {
  std::vector<UnitPtr> list;
  (list.push_back(std::move(units)), ...);
  return list;
}

UnitPtr Everything() { return Comp({{"ID", With(GuidU(Common::Guid()), "AnyValue", Nil())}}); }

UnitPtr Copy(const Por::View::Unit* unit) { return unit != nullptr ? Por::Util::CopyUnit(*unit, F()) : nullptr; }

class StoreDifferential : public testing::TestWithParam<Variant> {
 protected:
  // Fresh, empty stores in a folder of their own.
  void Open(const std::string& name) {
    lanes_.clear();
    const bool split = GetParam() == Variant::kSplitHistory || GetParam() == Variant::kCore;
    const Common::WString suffix = split ? u"#Feature=SplitHistory" : u"";
    const std::string folder = dir_.at(name);
    Add("in-memory", u"in-memory://" + suffix);
    Add("sqlite", u"sqlite://" + Common::FromUtf8(folder + "/v1.db3") + suffix);
    // Filtered files keep the rows of activity-history objects under the indexed predicates only,
    // so patterns over other properties of those objects cannot find them there: by design, and
    // only the history lanes make such objects.
    if (!split) Add("filteredv1", u"filteredv1://" + Common::FromUtf8(folder + "/filtered.db3") + suffix);
    Add("sqlite-v2", u"sqlite-v2://" + Common::FromUtf8(folder + "/v2.db3") + suffix);
    plain_ = lanes_.size();
    if (GetParam() == Variant::kSplitHistory) Add("plain in-memory", u"in-memory://");
  }

  // A composite's error codes: the plain store's, or those under the composite's own failure
  // (0xFC0032) and its component's (0xFC0033).
  static bool SameCodes(const std::vector<uint32_t>& composite, const std::vector<uint32_t>& plain) {
    auto own = composite.begin();
    while (own != composite.end() && (*own == 0xFC0032u || *own == 0xFC0033u)) ++own;
    return std::vector<uint32_t>(own, composite.end()) == plain && composite.empty() == plain.empty();
  }

  void Add(const std::string& name, const Common::WString& descriptor) {
    Lane lane;
    lane.name = name;
    lane.type = Dml::Detail::StaticProtocolsRepository().CreateStoreType(descriptor);
    if (GetParam() == Variant::kCore && name != "plain in-memory") {
      Dml::NullStoreCustomizer customizer(descriptor);
      lane.core = Dml::ManagedCore::Create(descriptor, customizer, std::move(lane.type), F());
      lane.store = lane.core->GetStore();
      // The core's counter singleton is no object of the sequence.
      auto transaction = BeginSync(*lane.store);
      ASSERT_NE(transaction, nullptr);
      UnitPtr counter =
          With(GuidU(Common::TextToGuid(std::string("78D465D6-B77B-47DD-A7EE-E773D99FAF18"))), "PrimaryKey", Nil());
      ASSERT_FALSE(RunSync([&](Async::ActionHandler& h) { return transaction->DeleteObject(*counter, nullptr, h); }));
      ASSERT_FALSE(CommitSync(*transaction));
    } else {
      lane.owned = lane.type->CreateStore(F(), Patterns(), "");
      if (GetParam() == Variant::kWriteBack) {
        lane.owned = Dml::MakeWriteBackCachingObjectStore(std::move(lane.owned),
                                                          Share(With(Comp({}), "Is", Str(kEventType))), F());
      }
      lane.store = lane.owned.get();
    }
    lanes_.push_back(std::move(lane));
  }

  using Step = std::function<Outcome(Dml::ObjectStoreTransaction&)>;
  using LaneStep = std::function<Outcome(Lane&)>;

  // Runs `step` in a transaction of the lane's own that then commits, also after a failed step (a
  // failed write must leave every object as and where it was).
  static Outcome InTransaction(Lane& lane, const Step& step) {
    std::unique_ptr<Dml::ObjectStoreTransaction> transaction = BeginSync(*lane.store);
    EXPECT_NE(transaction, nullptr) << lane.name;
    if (transaction == nullptr) return Done(Common::Error::Create(1, 1));
    Outcome outcome = step(*transaction);
    Common::Error end = CommitSync(*transaction);
    EXPECT_FALSE(end) << lane.name << ": " << ErrorText(end);
    return outcome;
  }

  void RunStep(const std::string& what, const Step& step) {
    RunLaneStep(what, [&step](Lane& lane) { return InTransaction(lane, step); });
  }

  // Runs `step` on every store; compares the outcomes and then the contents.
  void RunLaneStep(const std::string& what, const LaneStep& step) {
    std::vector<Outcome> outcomes;
    for (Lane& lane : lanes_) outcomes.push_back(step(lane));
    ASSERT_FALSE(HasFailure()) << what;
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
    Remember();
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
  static std::vector<std::string> Contents(Lane& lane) {
    auto transaction = BeginSync(*lane.store);
    Outcome all = Read(*transaction, Everything());
    EXPECT_TRUE(all.codes.empty()) << lane.name << ": " << Describe(all);
    RollbackSync(*transaction);
    return all.objects;
  }

  // The objects a pattern reads, in the order delivered.
  static Outcome Read(Dml::ObjectStoreTransaction& transaction, UnitPtr pattern, UnitPtr options = nullptr) {
    return ReadBy(transaction, Request(std::move(pattern), std::move(options)), ReadRoad::kObjects);
  }

  // A sorted read by one key over the objects holding a value of its type, or over every object
  // (those lacking the key sort first), with a page when `limit` is not 0.
  static Outcome ReadSorted(Dml::ObjectStoreTransaction& transaction, const std::string& name, bool descending,
                            bool everything, uint32_t offset, uint32_t limit, bool reversed = false) {
    auto leaf = [&name] { return name == "d" ? Dbl(0) : name == "s" ? Str(u"") : DW(0); };
    UnitPtr pattern = everything ? Everything() : Comp({{name, With(leaf(), "AnyValue", Nil())}});
    UnitPtr key = leaf();
    if (descending) Trait(*key, "Descending", Nil());
    UnitPtr options = Comp({{"SortingOptions", Arr({Comp({{name, std::move(key)}})})}});
    if (limit != 0) {
      Set(*options, "LimitOptions", DW(limit));
      Set(*options, "OffsetOptions", DW(offset));
    }
    if (reversed) Set(*options, "ReverseReportOrder", Bool(true));
    return Read(transaction, std::move(pattern), std::move(options));
  }

  // A read of the pattern and, when it succeeds, the count of the same pattern, which must equal
  // the read's length.
  static Outcome ReadAndCount(Dml::ObjectStoreTransaction& t, UnitPtr pattern) {
    UnitPtr copy = Por::Util::CopyUnit(*pattern, F());
    Outcome outcome = Read(t, std::move(pattern));
    if (!outcome.codes.empty()) return outcome;
    const size_t read = outcome.objects.size();
    Outcome counted = ReadBy(t, Request(std::move(copy), CounterOptions()), ReadRoad::kCount);
    EXPECT_EQ(counted.objects, std::vector<std::string>{"count " + std::to_string(read)}) << Describe(counted);
    outcome.codes = counted.codes;
    outcome.objects.insert(outcome.objects.end(), counted.objects.begin(), counted.objects.end());
    return outcome;
  }

  static Outcome DeleteByPattern(Dml::ObjectStoreTransaction& t, UnitPtr pattern, UnitPtr options = nullptr) {
    Dml::StoreOperationPtr operation =
        Dml::StoreOperations::MakeDeleteByPattern(Request(std::move(pattern), std::move(options)), F());
    return Done(RunSync([&](Async::ActionHandler& h) { return operation->Execute(t, h); }));
  }

  // A delete by pattern on the lane: under a core the client's road (a count through its post
  // office, then pages registered with its editor, `pages` at a time), else a store operation.
  static Outcome DeleteByPatternOn(Lane& lane, const Por::View::Unit& pattern, const Por::View::Unit* options,
                                   uint32_t pages) {
    if (lane.core == nullptr) {
      return InTransaction(lane, [&](Dml::ObjectStoreTransaction& t) {
        return DeleteByPattern(t, Copy(&pattern), Copy(options));
      });
    }
    const Dml::ViewSpec request(Dml::UnitPtr(Copy(&pattern)), Dml::UnitPtr(Copy(options)));
    return Done(RunSync([&](Async::ActionHandler& h) {
      return Dml::DeleteByPattern::Run(request, *lane.core->GetPostOffice(), *lane.core->GetObjectRegistry(), F(), h,
                                       pages);
    }));
  }

  // The model of the contents: the reference store's objects by id.
  void Remember() {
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

  void CreateAll(std::vector<UnitPtr> objects) {
    for (UnitPtr& unit : objects) {
      if (HasFatalFailure()) return;
      std::shared_ptr<Por::Construction::Unit> object(std::move(unit));
      RunStep("create " + Text(*object), [object](Dml::ObjectStoreTransaction& t) { return Done(CreateSync(t, *object)); });
    }
  }

  void SelectAll(const std::vector<UnitPtr>& patterns) {
    for (const UnitPtr& pattern : patterns) {
      if (HasFatalFailure()) return;
      std::shared_ptr<Por::Construction::Unit> shared(Por::Util::CopyUnit(*pattern, F()));
      RunStep("select " + Text(*shared), [shared](Dml::ObjectStoreTransaction& t) {
        return ReadAndCount(t, Por::Util::CopyUnit(*shared, F()));
      });
    }
  }

  void RunSequence(uint64_t seed, uint64_t steps) {
    Generator g(seed, GetParam());
    for (uint64_t n = 0; n < steps && !HasFatalFailure(); ++n) {
      const std::string at = "seed " + std::to_string(seed) + " step " + std::to_string(n) + ": ";
      const uint32_t pick = g.Below(100);
      if (pick < 25) {
        std::shared_ptr<Por::Construction::Unit> object(g.Object(g.AnyId()));
        RunStep(at + "create " + Text(*object), [object](Dml::ObjectStoreTransaction& t) {
          return Done(CreateSync(t, *object));
        });
      } else if (pick < 43) {
        const uint32_t id = g.AnyId();
        Dml::ObjectPtr before = Stored(id);
        // A key change onto a free or a taken id now and then.
        const uint32_t next = g.Chance(15) ? g.AnyId() : id;
        std::shared_ptr<Por::Construction::Unit> after(g.Object(next));
        std::shared_ptr<Por::Construction::Unit> patch(
            Por::Util::CreatePackedDiff(before != nullptr ? *before : *g.Object(id), *after, F()));
        std::shared_ptr<Por::Construction::Unit> key(Id(id));
        RunStep(at + "update " + std::to_string(id) + " to " + Text(*after) + " by " + Text(*patch),
                [key, patch](Dml::ObjectStoreTransaction& t) {
          return Done(UpdateSync(t, *key, *patch));
        });
      } else if (pick < 47) {
        std::shared_ptr<Por::Construction::Unit> pattern(g.Pattern());
        std::shared_ptr<Por::Construction::Unit> patch(g.StatePatch());
        RunStep(at + "update by pattern " + Text(*pattern) + " with " + Text(*patch),
                [pattern, patch](Dml::ObjectStoreTransaction& t) {
                  Dml::StoreOperationPtr operation = Dml::StoreOperations::MakeUpdateByPattern(
                      Request(Por::Util::CopyUnit(*pattern, F())), *patch, F());
                  return Done(RunSync([&](Async::ActionHandler& h) { return operation->Execute(t, h); }));
                });
      } else if (pick < 55) {
        std::shared_ptr<Por::Construction::Unit> key(Id(g.AnyId()));
        RunStep(at + "delete " + Text(*key), [key](Dml::ObjectStoreTransaction& t) {
          return Done(RunSync([&](Async::ActionHandler& h) { return t.DeleteObject(*key, nullptr, h); }));
        });
      } else if (pick < 62) {
        std::shared_ptr<Por::Construction::Unit> pattern(g.Pattern());
        std::shared_ptr<Por::Construction::Unit> options(g.Chance(30) ? Comp({{"LimitOptions", DW(g.Below(4))}})
                                                                       : nullptr);
        const uint32_t pages = g.Chance(50) ? 1 : 10;
        RunLaneStep(at + "delete by pattern " + Text(*pattern) + (options ? " " + Text(*options) : ""),
                    [pattern, options, pages](Lane& lane) {
                      return DeleteByPatternOn(lane, *pattern, options.get(), pages);
                    });
      } else {
        std::shared_ptr<Por::Construction::Unit> pattern(g.Pattern());
        std::shared_ptr<Por::Construction::Unit> options(g.Options());
        // A count by ReadCount or by an iteration (a read carrying "Counter" is not one: reads go
        // by ReadBySpecification, which counts).
        const bool counted = g.Chance(20);
        const ReadRoad road = g.Chance(25) ? ReadRoad::kIteration : counted ? ReadRoad::kCount : ReadRoad::kObjects;
        if (counted) {
          if (options == nullptr) options = Comp({});
          std::shared_ptr<Por::Construction::Unit> counter(CounterOptions());
          Set(*options, "Counter", Por::Util::CopyUnit(*Por::Util::FindUnitByPath(u".Counter", *counter), F()));
        }
        const bool windowed = options != nullptr && (Dml::ReportOptions::HasLimit(options.get()) ||
                                                     Dml::ReportOptions::HasOffset(options.get()));
        const char* road_name = counted ? "count " : road == ReadRoad::kIteration ? "iterate " : "select ";
        RunStep(at + road_name + Text(*pattern) + (options ? " " + Text(*options) : ""),
                [pattern, options, road, windowed, counted](Dml::ObjectStoreTransaction& t) {
                  const Dml::ReportSpecification request(pattern, options, F());
                  Outcome outcome = ReadBy(t, request, road);
                  if (counted || !outcome.codes.empty() || windowed) return outcome;
                  // Unwindowed: the count of the same pattern is the read's length.
                  Outcome counted = ReadBy(t, Request(Copy(pattern.get()), CounterOptions()), ReadRoad::kCount);
                  EXPECT_EQ(counted.objects, std::vector<std::string>{"count " + std::to_string(outcome.objects.size())})
                      << Describe(counted);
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
  const uint64_t steps = Setting("VELRUN_DIFF_STEPS", 600);
  const uint64_t seeds = Setting("VELRUN_DIFF_SEEDS", 1);
  const uint64_t first = Setting("VELRUN_DIFF_FIRST_SEED", 1);
  for (uint64_t seed = first; seed < first + seeds && !HasFatalFailure(); ++seed) {
    Open("seed" + std::to_string(seed));
    RunSequence(seed * 7919 + static_cast<uint64_t>(GetParam()), steps);
  }
}

// "_" takes one character, a character outside the 16-bit range (two code units) included.
TEST_P(StoreDifferential, LikeCountsCharactersAlike) {
  Open("like");
  const char16_t* const texts[] = {u"ab", u"a\U0001F600b", u"a\U0001F600\U0001F601b", u"\U0001F600", u"axyb",
                                   u"\u00e9\U0001F600", u"a\u00A0b"};
  std::vector<UnitPtr> objects;
  for (uint32_t n = 0; n < sizeof(texts) / sizeof(texts[0]); ++n) {
    objects.push_back(With(Comp({{"ID", Id(n + 1)}, {"s", Str(texts[n])}}), "Is", Str(kItemType)));
  }
  CreateAll(std::move(objects));
  const char16_t* const likes[] = {u"a_b", u"a__b", u"_", u"__", u"%\U0001F600%", u"a%\U0001F601b", u"_\U0001F600",
                                   u"%_", u"a_%_b", u"\U0001F600%"};
  std::vector<UnitPtr> patterns;
  for (const char16_t* like : likes) patterns.push_back(Comp({{"s", With(Str(u""), "Like", Str(like))}}));
  SelectAll(patterns);
  // The expected answers, on the reference store: the table above must not agree on nothing.
  auto transaction = BeginSync(*lanes_[0].store);
  EXPECT_EQ(Read(*transaction, Comp({{"s", With(Str(u""), "Like", Str(u"a_b"))}})).objects.size(), 2u);
  EXPECT_EQ(Read(*transaction, Comp({{"s", With(Str(u""), "Like", Str(u"a__b"))}})).objects.size(), 2u);
  EXPECT_EQ(Read(*transaction, Comp({{"s", With(Str(u""), "Like", Str(u"_"))}})).objects.size(), 1u);
  RollbackSync(*transaction);
}

// The edges, one by one: "Not" over a value of each scalar type among values of every type; Doubles
// at their edges under every comparison; Strings beyond U+FFFF in ranges; sorted pages by a DWord,
// a Double and a String over objects lacking the key, forward and reversed.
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
  std::vector<UnitPtr> objects;
  for (uint32_t n = 0; n < 12; ++n) {
    UnitPtr object = With(Comp({{"ID", Id(n + 1)}}), "Is", Str(kItemType));
    if (n < xs.size()) Set(*object, "x", Por::Util::CopyUnit(*xs[n], F()));
    if (n < sizeof(ds) / sizeof(ds[0])) Set(*object, "d", Dbl(ds[n]));
    if (n % 2 == 0 && n / 2 < sizeof(ss) / sizeof(ss[0])) Set(*object, "s", Str(ss[n / 2]));
    if (n % 3 != 2 && n / 2 < sizeof(ns) / sizeof(ns[0])) Set(*object, "n", DW(ns[n / 2]));
    objects.push_back(std::move(object));
  }
  CreateAll(std::move(objects));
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
  // A unit matches values of its own type: elements of another type equal none.
  patterns.push_back(Comp({{"x", With(DW(0), "ValueIn", Arr({SQW(7), DW(8)}))}}));
  patterns.push_back(Comp({{"x", With(DW(0), "ValueIn", Arr({SQW(7), DW(7)}))}}));
  patterns.push_back(Comp({{"x", With(Str(u""), "ValueIn", Arr({DW(7)}))}}));
  patterns.push_back(Comp({{"x", With(DW(0), "In", Arr({Str(u"b"), DW(7)}))}}));
  patterns.push_back(Comp({{"x", With(DW(0), "In", Arr({SQW(7)}))}}));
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
  SelectAll(patterns);
  for (const char* name : {"n", "d", "s"}) {
    for (const bool descending : {false, true}) {
      for (const bool everything : {false, true}) {
        for (const uint32_t limit : {0u, 3u}) {
          for (const bool reversed : {false, true}) {
            if (HasFatalFailure()) return;
            RunStep(std::string("select sorted by ") + name + (descending ? " descending" : "") +
                        (everything ? " of all" : "") + (limit != 0 ? " offset 2 limit 3" : "") +
                        (reversed ? " reversed" : ""),
                    [=](Dml::ObjectStoreTransaction& t) {
                      return ReadSorted(t, name, descending, everything, 2, limit, reversed);
                    });
          }
        }
      }
    }
  }
  // The answers themselves, on the reference store.
  auto transaction = BeginSync(*lanes_[0].store);
  EXPECT_EQ(Read(*transaction, Comp({{"x", With(Str(u""), "Not", Str(u"a"))}})).objects.size(), 1u);
  EXPECT_EQ(Read(*transaction, Comp({{"d", Dbl(nan)}})).objects.size(), 0u);
  EXPECT_EQ(Read(*transaction, Comp({{"x", With(DW(0), "ValueIn", Arr({SQW(7), DW(8)}))}})).objects.size(), 0u);
  EXPECT_EQ(Read(*transaction, Comp({{"x", With(DW(0), "In", Arr({Str(u"b"), DW(7)}))}})).objects.size(), 1u);
  EXPECT_EQ(Read(*transaction, Comp({{"x", With(DW(0), "ValueIn", Arr({SQW(7), DW(7)}))}})).objects.size(), 1u);
  EXPECT_EQ(Read(*transaction, Comp({{"d", With(Dbl(0), "Greater", Dbl(1.0))}})).objects.size(), 3u);  // 1.0000001 inf nan
  EXPECT_EQ(Read(*transaction, Comp({{"d", Dbl(0.0)}})).objects.size(), 2u);
  // By code point: U+FFFD, U+E000, U+FFFF and U+1F600 (a surrogate pair).
  EXPECT_EQ(Read(*transaction, Comp({{"s", With(Str(u""), "GreaterEqual", Str(u"\ue000"))}})).objects.size(), 4u);
  EXPECT_EQ(ReadSorted(*transaction, "n", false, true, 2, 3).objects.size(), 3u);
  RollbackSync(*transaction);
}

// Blobs (and errors), which the first schema's rows keep as Nil and the second's index tables not
// at all, under every comparison; then deletes by such patterns.
TEST_P(StoreDifferential, BlobsHaveOneAnswer) {
  Open("blobs");
  std::vector<UnitPtr> xs;
  xs.push_back(Bytes({}));
  xs.push_back(Bytes({0}));
  xs.push_back(Bytes({0xff}));
  xs.push_back(Bytes({'a'}));
  xs.push_back(Str(u"a"));
  xs.push_back(Nil());
  xs.push_back(Err(0xFC0042));
  xs.push_back(Arr({DW(1)}));
  std::vector<UnitPtr> objects;
  for (uint32_t n = 0; n < xs.size(); ++n) {
    objects.push_back(With(Comp({{"ID", Id(n + 1)}, {"x", std::move(xs[n])}}), "Is", Str(kItemType)));
  }
  CreateAll(std::move(objects));
  auto blob = [](std::vector<uint8_t> bytes) { return Bytes(std::move(bytes)); };
  std::vector<UnitPtr> patterns;
  patterns.push_back(Comp({{"x", blob({0})}}));
  patterns.push_back(Comp({{"x", blob({})}}));
  patterns.push_back(Comp({{"x", With(blob({}), "Greater", blob({0}))}}));
  patterns.push_back(Comp({{"x", With(blob({}), "LessEqual", blob({'a'}))}}));
  patterns.push_back(Comp({{"x", With(blob({}), "Between", Comp({{"From", blob({0})}, {"To", blob({0xff})}}))}}));
  patterns.push_back(Comp({{"x", With(blob({}), "ValueIn", Arr({blob({0xff}), blob({'a'})}))}}));
  patterns.push_back(Comp({{"x", With(blob({}), "AnyValue", Nil())}}));
  patterns.push_back(Comp({{"x", With(blob({}), "Not", blob({'a'}))}}));
  patterns.push_back(Comp({{"x", With(blob({}), "EqualValue", blob({0}))}}));
  patterns.push_back(Comp({{"x", With(Str(u""), "ValueIn", Arr({Str(u"a"), blob({'a'})}))}}));
  patterns.push_back(Comp({{"x", With(Err(0), "AnyValue", Nil())}}));
  patterns.push_back(Comp({{"x", Err(0xFC0042)}}));
  SelectAll(patterns);
  {
    auto transaction = BeginSync(*lanes_[0].store);
    EXPECT_EQ(Read(*transaction, Comp({{"x", blob({0})}})).objects.size(), 1u);
    EXPECT_EQ(Read(*transaction, Comp({{"x", With(blob({}), "Not", blob({'a'}))}})).objects.size(), 3u);
    EXPECT_EQ(Read(*transaction, Comp({{"x", With(blob({}), "AnyValue", Nil())}})).objects.size(), 4u);
    RollbackSync(*transaction);
  }
  for (UnitPtr& pattern : List(Comp({{"x", blob({'a'})}}), Comp({{"x", With(blob({}), "Greater", blob({}))}}))) {
    if (HasFatalFailure()) return;
    std::shared_ptr<Por::Construction::Unit> shared(std::move(pattern));
    RunLaneStep("delete by pattern " + Text(*shared),
                [shared](Lane& lane) { return DeleteByPatternOn(lane, *shared, nullptr, 1); });
  }
  auto transaction = BeginSync(*lanes_[0].store);
  EXPECT_EQ(Read(*transaction, Everything()).objects.size(), 5u);  // b"" and the four others stay
  RollbackSync(*transaction);
}

// A Nil in a pattern means Nil: a Nil with traits matches Nil values only (the first schema's rows
// keep arrays, blobs and errors as Nil too), and the values of "Is", "Source", "PrimaryKey" and
// "ForeignKey" are compared as values (a Nil asks for a Nil trait value; the operand's own traits
// play no part).
TEST_P(StoreDifferential, NilOperandsHaveOneAnswer) {
  Open("nil");
  std::vector<UnitPtr> xs;
  xs.push_back(Nil());
  xs.push_back(Arr({}));
  xs.push_back(Bytes({1}));
  xs.push_back(Err(0xFC0042));
  xs.push_back(With(Str(u"s"), "Source", Str(u"S")));
  xs.push_back(With(Str(u"n"), "Source", Nil()));
  xs.push_back(With(Str(u"a"), "Source", Arr({DW(1)})));
  xs.push_back(With(With(Str(u"k"), "ForeignKey", Nil()), "Is", Str(u"T")));
  xs.push_back(Str(u"plain"));
  std::vector<UnitPtr> objects;
  for (uint32_t n = 0; n < xs.size(); ++n) {
    objects.push_back(With(Comp({{"ID", Id(n + 1)}, {"x", std::move(xs[n])}}), "Is", Str(kItemType)));
  }
  CreateAll(std::move(objects));
  std::vector<UnitPtr> patterns;
  patterns.push_back(Comp({{"x", With(Nil(), "AnyValue", Nil())}}));
  patterns.push_back(Comp({{"x", With(Nil(), "Not", With(Nil(), "Is", Str(u"T")))}}));
  patterns.push_back(Comp({{"x", With(Str(u""), "Source", Nil())}}));
  patterns.push_back(Comp({{"x", With(Str(u""), "Source", Str(u"S"))}}));
  patterns.push_back(Comp({{"x", With(Str(u""), "Source", With(Str(u"S"), "Not", Str(u"S")))}}));
  patterns.push_back(Comp({{"x", With(Str(u""), "Not", With(Str(u""), "Source", Nil()))}}));
  patterns.push_back(Comp({{"x", With(Str(u"k"), "ForeignKey", Nil())}}));
  patterns.push_back(Comp({{"x", With(With(Str(u"k"), "ForeignKey", Nil()), "Is", Str(u"T"))}}));
  patterns.push_back(Comp({{"x", With(Str(u""), "Is", Nil())}}));
  patterns.push_back(Comp({{"ID", With(Nil(), "PrimaryKey", Nil())}}));
  patterns.push_back(Comp({{"ID", Id(3)}}));
  SelectAll(patterns);
  auto transaction = BeginSync(*lanes_[0].store);
  EXPECT_EQ(Read(*transaction, Comp({{"x", With(Nil(), "AnyValue", Nil())}})).objects.size(), 1u);
  EXPECT_EQ(Read(*transaction, Comp({{"x", With(Str(u""), "Source", Nil())}})).objects.size(), 1u);
  EXPECT_EQ(Read(*transaction, Comp({{"x", With(Str(u""), "Source", With(Str(u"S"), "Not", Str(u"S")))}})).objects.size(),
            1u);
  EXPECT_EQ(Read(*transaction, Comp({{"ID", Id(3)}})).objects.size(), 1u);
  RollbackSync(*transaction);
}

// A page is taken in id order (sorted: by the keys, then id) on every store and lane, and
// "ReverseReportOrder" delivers it from its end, whether the query, the filter of a pattern the
// rows cannot decide, or a merge makes the page.
TEST_P(StoreDifferential, PagesAndReversedReadsAlike) {
  Open("pages");
  std::vector<UnitPtr> objects;
  // Ids in another order than n, so that id order and n order differ.
  for (uint32_t n = 1; n <= 9; ++n) {
    objects.push_back(With(Comp({{"ID", Id(1 + (n * 5) % 11)}, {"n", DW(n)}, {"d", Dbl(n / 2.0)}}), "Is",
                           Str(kItemType)));
  }
  CreateAll(std::move(objects));
  const std::vector<std::function<UnitPtr()>> patterns = {
      [] { return Comp({{"n", With(DW(0), "Greater", DW(0))}}); },
      [] { return Comp({{"d", With(Dbl(0), "Greater", Dbl(0))}}); },  // decided on the objects on the first schema
      [] { return Comp({{"n", With(DW(0), "Or", Arr({DW(2), DW(4), DW(5), DW(7), DW(8)}))}}); },
  };
  for (size_t p = 0; p < patterns.size() && !HasFatalFailure(); ++p) {
    for (const bool sorted : {false, true}) {
      for (const bool reversed : {false, true}) {
        for (const uint32_t offset : {0u, 2u}) {
          if (HasFatalFailure()) return;
          UnitPtr options = Comp({{"LimitOptions", DW(3)}, {"OffsetOptions", DW(offset)}});
          if (sorted) Set(*options, "SortingOptions", Arr({Comp({{"n", With(DW(0), "Descending", Nil())}})}));
          if (reversed) Set(*options, "ReverseReportOrder", Bool(true));
          std::shared_ptr<Por::Construction::Unit> shared(std::move(options));
          const std::function<UnitPtr()>& pattern = patterns[p];
          RunStep("select " + Text(*pattern()) + " " + Text(*shared), [shared, pattern](Dml::ObjectStoreTransaction& t) {
            return Read(t, pattern(), Por::Util::CopyUnit(*shared, F()));
          });
        }
      }
    }
  }
  // On the reference store: the first three in id order, and reversed.
  std::vector<Common::Guid> ids;
  for (uint32_t n = 1; n <= 9; ++n) ids.push_back(Dml::GetObjectId(*Comp({{"ID", Id(1 + (n * 5) % 11)}})));
  std::sort(ids.begin(), ids.end());
  auto transaction = BeginSync(*lanes_[0].store);
  std::vector<Dml::ObjectPtr> page =
      ReadSync(*transaction, Request(Comp({{"n", With(DW(0), "Greater", DW(0))}}), Comp({{"LimitOptions", DW(3)}})));
  std::vector<Dml::ObjectPtr> reversed = ReadSync(
      *transaction, Request(Comp({{"n", With(DW(0), "Greater", DW(0))}}),
                            Comp({{"LimitOptions", DW(3)}, {"ReverseReportOrder", Bool(true)}})));
  ASSERT_EQ(page.size(), 3u);
  ASSERT_EQ(reversed.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Dml::GetObjectId(*page[i]), ids[i]);
    EXPECT_EQ(Dml::GetObjectId(*reversed[i]), Dml::GetObjectId(*page[2 - i]));
  }
  RollbackSync(*transaction);
}

// An empty name, or one holding "&dot;" or "&roof;", is refused alike by every store, in a create
// and in an update, before anything is written; a pattern naming an empty property is malformed.
TEST_P(StoreDifferential, NamesNoStoreKeepsAreRefusedAlike) {
  Open("names");
  auto item = [](uint32_t n, std::initializer_list<Prop> more) {
    UnitPtr object = With(Comp(more), "Is", Str(kItemType));
    Set(*object, "ID", Id(n));
    return object;
  };
  std::vector<UnitPtr> objects;
  objects.push_back(item(1, {{"", DW(1)}}));
  objects.push_back(item(2, {{"m", Comp({{"", Comp({{"", Str(u"q")}})}})}}));
  objects.push_back(item(3, {{"x", With(DW(1), "", Nil())}}));
  objects.push_back(item(4, {{"a&dot;b", DW(1)}}));
  objects.push_back(item(5, {{"m", Comp({{"x&roof;", DW(1)}})}}));
  objects.push_back(item(6, {{"n", DW(6)}, {"arr", Arr({Comp({{"", DW(1)}})})}}));  // inside an array: kept
  objects.push_back(item(7, {{"n", DW(7)}}));
  CreateAll(std::move(objects));
  for (UnitPtr& after : List(item(7, {{"n", DW(7)}, {"", DW(1)}}), item(7, {{"n", Comp({{"", DW(1)}})}}),
                             item(7, {{"n", With(DW(7), "", Nil())}}), item(7, {{"n", DW(8)}}))) {
    if (HasFatalFailure()) return;
    std::shared_ptr<Por::Construction::Unit> patch(Por::Util::CreatePackedDiff(*item(7, {{"n", DW(7)}}), *after, F()));
    RunStep("update 7 to " + Text(*after), [patch](Dml::ObjectStoreTransaction& t) {
      return Done(UpdateSync(t, *Id(7), *patch));
    });
  }
  SelectAll(List(Comp({{"", DW(1)}}), Comp({{"m", Comp({{"", Comp({{"", Str(u"q")}})}})}}), Comp({{"n", DW(8)}})));
  auto transaction = BeginSync(*lanes_[0].store);
  Common::Error refused = CreateSync(*transaction, *item(9, {{"", DW(1)}}));
  EXPECT_EQ(Codes(refused).back(), 0xFA0001u);
  EXPECT_EQ(Read(*transaction, Everything()).objects.size(), 2u);
  Common::Error malformed;
  ReadSync(*transaction, Request(Comp({{"", DW(1)}})), false, &malformed);
  const std::vector<uint32_t> codes = Codes(malformed);
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(std::vector<uint32_t>(codes.end() - 3, codes.end()), (std::vector<uint32_t>{0xFC0023u, 0xFC0023u, 0xFA0001u}));
  RollbackSync(*transaction);
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreDifferential,
                         testing::Values(Variant::kPlain, Variant::kSplitHistory, Variant::kWriteBack, Variant::kCore),
                         [](const testing::TestParamInfo<Variant>& info) -> std::string {
                           switch (info.param) {
                             case Variant::kPlain: return "Plain";
                             case Variant::kSplitHistory: return "SplitHistory";
                             case Variant::kWriteBack: return "WriteBack";
                             default: return "Core";
                           }
                         });

}  // namespace
