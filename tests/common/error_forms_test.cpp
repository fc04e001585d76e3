#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/text.h"
#include "common/trace_format.h"

namespace Common {
namespace {

const ErrorFieldsKind kMixedErrors{
    {"function", ErrorFieldType::kAnsi}, {"path", ErrorFieldType::kWide}, {"count", ErrorFieldType::kNumber}};
// A narrow and a wide field of one name: the text shows the wide one, the binary form the narrow one.
const ErrorFieldsKind kTwinErrors{{"name", ErrorFieldType::kAnsi}, {"name", ErrorFieldType::kWide}};

Error SampleChain() {
  Error top = Error::CreateWithFields(0x1122334400000001, 0x40002, u"Cannot open \u00e9t\u00e9.\nSecond line",
                                      kMixedErrors, {"open", u"/tmp/caf\u00e9\nx", uint64_t{0x2a}});
  Error cause = Error::CreateWithText(0x1122334400000002, 0x9C0003, u"Wide \U0001F600 text");
  cause.SetCause(Error::CreateWithAnsiText(0x1122334400000003, 0xF90002, "narrow"));
  top.SetCause(cause);
  return top;
}

TEST(ErrorTextTest, ChainRendersInBlocks) {
  const WString expected =
      u"Error 0x40002: Cannot open \u00e9t\u00e9.\n"
      u"| Second line\n"
      u"| line info: 0x1122334400000001\n"
      u"| function: open\n"
      u"| path: /tmp/caf\u00e9\n"
      u"| x\n"
      u"| count: 0x2a\n"
      u"| $module: pybind_velrun3_bundle_vs_60249\n"
      u"|\n"
      u"| error 0x9c0003: Wide \U0001F600 text\n"
      u"| line info: 0x1122334400000002\n"
      u"| $module: pybind_velrun3_bundle_vs_60249\n"
      u"|\n"
      u"| error 0xf90002: narrow\n"
      u"| line info: 0x1122334400000003\n"
      u"| $module: pybind_velrun3_bundle_vs_60249";
  EXPECT_EQ(Error::ToText(SampleChain()), expected);
}

TEST(ErrorTextTest, EmptyAndLevels) {
  EXPECT_EQ(Error::ToText(Error()), u"Success");
  EXPECT_EQ(Error::ToTextWithLevel(4, Error()), u"Error 0x0\n| trace level: error\n| line info: 0x0");
  Error plain = Error::Create(0x10, 0x10001);
  EXPECT_EQ(Error::ToTextWithLevel(2, plain),
            u"Error 0x10001\n| trace level: information\n| line info: 0x10\n| $module: pybind_velrun3_bundle_vs_60249");
  EXPECT_EQ(TraceLevelName(7), u"7");
  EXPECT_EQ(TraceLevelName(0x105), u"critical error");
}

TEST(ErrorTextTest, TwinFieldShowsWideButSerializesNarrow) {
  Error e = Error::CreateWithFields(1, 0x10001, nullptr, kTwinErrors, {"narrow", u"wide"});
  EXPECT_NE(Error::ToText(e).find(u"| name: wide"), WString::npos);
  Error back = Error::Deserialize(Error::Serialize(e).data(), Error::Serialize(e).size());
  EXPECT_STREQ(back.GetAnsiField("name"), "narrow");
}

TEST(ErrorTextTest, TraceEvents) {
  EXPECT_EQ(FormatTraceEvent(3, 0xF9, 2, u"two\nlines"), u"Event 0xf90002: two\n| lines\n| trace level: warning");
  EXPECT_EQ(FormatTraceEvent(2, 0, 0x18, nullptr), u"Event 0x18\n| trace level: information");
  const uint8_t blob[] = {'a', 'b', 'c', 'd'};
  const TraceParameter parameters[] = {
      TraceParameter::Int32("neg", -1),       TraceParameter::UInt8("byte", 255),
      TraceParameter::Double("d", 1.5),       TraceParameter::Narrow("n", "x\ny"),
      TraceParameter::Blob("b", blob, 4),     TraceParameter::Blob("empty", blob, 0),
      TraceParameter::Int64("big", INT64_MIN), TraceParameter{"none", TraceParameter::kNone, {}},
  };
  EXPECT_EQ(FormatTraceEventWithParameters(2, 1, 2, u"t", parameters, 8),
            u"Event 0x10002: t\n| trace level: information\n| neg: -0x1\n| byte: 0xff\n| d: 1.500000\n"
            u"| n: x\n| y\n| b: YWJjZA==\n| empty: \n| big: -0x8000000000000000\n| none: ");
}

TEST(ErrorBinaryTest, RoundTripsByteForByte) {
  Error chain = SampleChain();
  std::vector<uint8_t> bytes = Error::Serialize(chain);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes.back(), 0);
  Error back = Error::Deserialize(bytes.data(), bytes.size());
  EXPECT_EQ(Error::Serialize(back), bytes);
  EXPECT_EQ(Error::ToText(back), Error::ToText(chain));
  EXPECT_EQ(back.GetFieldNames(), "function,path,count,$module");
  EXPECT_EQ(back.GetNumberField("count"), 0x2au);
  EXPECT_EQ(WString(back.GetWideField("path")), u"/tmp/caf\u00e9\nx");
  EXPECT_STREQ(back.GetAnsiField("$module"), "pybind_velrun3_bundle_vs_60249");
  EXPECT_EQ(back.GetLineTag(), 0x1122334400000001u);
  EXPECT_EQ(back.FindByCode(0xF90002).GetText(), u"narrow");

  // A deserialized record can take a new cause like any other (clone of a shared record).
  Error copy = back;
  back.SetCause(Error::Create(2, 0x50005));
  EXPECT_EQ(back.GetCause().GetCode(), 0x50005u);
  EXPECT_EQ(copy.GetCause().GetCode(), 0x9C0003u);
  EXPECT_EQ(back.GetNumberField("count"), 0x2au);
}

TEST(ErrorBinaryTest, LayoutOfOneRecord) {
  Error e = Error::CreateWithAnsiText(0x0102030405060708, 0xAABBCCDD, "hi");
  const std::vector<uint8_t> expected = {
      0x01, 0xDD, 0xCC, 0xBB, 0xAA, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 'h', 'i', 0,
      '$', 'm', 'o', 'd', 'u', 'l', 'e', 0, 'A', 'p', 'y', 'b', 'i', 'n', 'd', '_', 'v', 'e', 'l', 'r', 'u', 'n', '3',
      '_', 'b', 'u', 'n', 'd', 'l', 'e', '_', 'v', 's', '_', '6', '0', '2', '4', '9', 0, 0};
  EXPECT_EQ(Error::Serialize(e), expected);
  EXPECT_EQ(Error::Serialize(Error()), std::vector<uint8_t>{1});
}

TEST(ErrorBinaryTest, DamagedFormsKeepTheRecordsBeforeTheDamage) {
  const uint8_t version2[] = {2, 1, 0, 0, 0};
  EXPECT_TRUE(Error::Deserialize(version2, sizeof(version2)).IsEmpty());
  EXPECT_TRUE(Error::Deserialize(version2, 0).IsEmpty());
  EXPECT_TRUE(Error::Deserialize(nullptr, 0).IsEmpty());
  const uint8_t only_version[] = {1};
  EXPECT_TRUE(Error::Deserialize(only_version, 1).IsEmpty());

  Error chain = SampleChain();
  std::vector<uint8_t> bytes = Error::Serialize(chain);
  Error top_alone = chain;
  top_alone.SetCause(Error());
  const size_t first_end = Error::Serialize(top_alone).size();
  // Every cut keeps exactly the records that are complete before it.
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut));
    Error back = Error::Deserialize(part.data(), part.size());
    if (cut < first_end) {
      EXPECT_TRUE(back.IsEmpty()) << cut;
    } else if (cut < bytes.size()) {
      ASSERT_EQ(back.GetCode(), 0x40002u) << cut;
      EXPECT_NE(back.FindByCode(0xF90002).GetCode(), 0xF90002u) << cut;
    } else {
      EXPECT_EQ(Error::Serialize(back), bytes);
    }
  }
}

TEST(ErrorBinaryTest, RejectsBadFieldsAndText) {
  // Unknown type byte in the first record: nothing is read.
  std::vector<uint8_t> bad = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'f', 0, 'Z', 'x', 0, 0};
  EXPECT_TRUE(Error::Deserialize(bad.data(), bad.size()).IsEmpty());
  // Invalid UTF-8 text stops the reader.
  std::vector<uint8_t> bad_text = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0};
  EXPECT_TRUE(Error::Deserialize(bad_text.data(), bad_text.size()).IsEmpty());
  // Code 0 ends the chain.
  std::vector<uint8_t> zero = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(Error::Deserialize(zero.data(), zero.size()).IsEmpty());
}

// A record of the binary form: code 1, tag 0, text "t", then the given name/value fields.
std::vector<uint8_t> FormRecord(const std::vector<std::pair<std::string, uint64_t>>& fields) {
  std::vector<uint8_t> out = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 't', 0};
  for (const auto& f : fields) {
    out.insert(out.end(), f.first.begin(), f.first.end());
    out.push_back(0);
    out.push_back('N');
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(f.second >> (8 * i)));
  }
  out.push_back(0);
  return out;
}

// The writer never puts a comma in a name; read back, such a name would make one field answer for
// another ("a,count" would give "a"). The reader stops there, keeping the records before it.
TEST(ErrorBinaryTest, ANameHoldingACommaEndsTheForm) {
  std::vector<uint8_t> form = {1};
  const std::vector<uint8_t> good = FormRecord({{"count", 7}});
  const std::vector<uint8_t> crafted = FormRecord({{"a,count", 1}, {"count", 2}});
  form.insert(form.end(), good.begin(), good.end());
  form.insert(form.end(), crafted.begin(), crafted.end());
  Error back = Error::Deserialize(form.data(), form.size());
  EXPECT_EQ(back.GetNumberField("count"), 7u);
  EXPECT_TRUE(back.GetCause().IsEmpty());
  std::vector<uint8_t> alone = {1};
  alone.insert(alone.end(), crafted.begin(), crafted.end());
  EXPECT_TRUE(Error::Deserialize(alone.data(), alone.size()).IsEmpty());
}

// A crafted form of 100,000 fields (about 1.5 MB): reading, printing and writing it back walk the
// fields once each (one lookup per field by name would take minutes here).
TEST(ErrorBinaryTest, AFormWithManyFieldsIsHandledInOnePass) {
  std::vector<std::pair<std::string, uint64_t>> fields;
  for (uint64_t i = 0; i < 100000; ++i) fields.push_back({"f" + std::to_string(i), i});
  std::vector<uint8_t> form = {1};
  const std::vector<uint8_t> record = FormRecord(fields);
  form.insert(form.end(), record.begin(), record.end());
  Error back = Error::Deserialize(form.data(), form.size());
  ASSERT_EQ(back.GetCode(), 1u);
  EXPECT_EQ(back.GetNumberField("f99999"), 99999u);
  const WString text = Error::ToText(back);
  EXPECT_NE(text.find(u"f99999: 0x1869f"), WString::npos);
  EXPECT_EQ(Error::Serialize(back), form);
}

// A short fuzz run: random mutations of a valid form must never crash or over-read (run under ASan).
TEST(ErrorBinaryTest, SurvivesRandomDamage) {
  std::vector<uint8_t> bytes = Error::Serialize(SampleChain());
  std::mt19937 rng(12345);
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> mutated = bytes;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < edits; ++k) {
      size_t at = rng() % mutated.size();
      switch (rng() % 3) {
        case 0: mutated[at] = static_cast<uint8_t>(rng()); break;
        case 1: mutated.resize(at + 1); break;
        case 2: mutated.insert(mutated.begin() + static_cast<ptrdiff_t>(at), static_cast<uint8_t>(rng())); break;
      }
    }
    Error back = Error::Deserialize(mutated.data(), mutated.size());
    (void)Error::ToText(back);
    std::vector<uint8_t> again = Error::Serialize(back);
    Error twice = Error::Deserialize(again.data(), again.size());
    ASSERT_EQ(Error::Serialize(twice), again);
  }
}

}  // namespace
}  // namespace Common
