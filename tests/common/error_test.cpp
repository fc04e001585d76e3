#include "common/error.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/message_catalogue.h"
#include "common/text.h"

namespace Common {
namespace {

constexpr uint32_t kFileTag = FileTag("tests/common/error_test.cpp");

const ErrorFieldsKind kPathErrors{{"function", ErrorFieldType::kAnsi}, {"path", ErrorFieldType::kWide}};
const ErrorFieldsKind kLevelErrors{{"TraceLevel", ErrorFieldType::kNumber}};

uint32_t Refs(const Error& e) { return e.Record()->refs.load(); }

TEST(ErrorTest, CodeZeroGivesTheEmptyError) {
  EXPECT_TRUE(Error::Create(VELRUN_TAG(1), 0).IsEmpty());
  EXPECT_TRUE(Error::CreateWithText(VELRUN_TAG(2), 0, u"ignored").IsEmpty());
  EXPECT_TRUE(Error::CreateWithAnsiText(VELRUN_TAG(3), 0, "ignored").IsEmpty());
  EXPECT_TRUE(Error::CreateWithFields(VELRUN_TAG(4), 0, u"x", kPathErrors, {"f", u"p"}).IsEmpty());
  EXPECT_EQ(Error().GetCode(), 0u);
  EXPECT_FALSE(static_cast<bool>(Error()));
}

TEST(ErrorTest, CatalogueTextsAreReferencedOtherTextsCopied) {
  const WChar* entry = MessageCatalogue::Wide(Msg::XmlParseFailed);
  ASSERT_NE(entry, nullptr);
  Error referenced = Error::CreateWithText(VELRUN_TAG(5), 0x3B0001, entry);
  WString copy = entry;
  Error copied = Error::CreateWithText(VELRUN_TAG(6), 0x3B0001, copy);
  auto* r1 = static_cast<const SizedErrorRecord*>(referenced.Record());
  auto* r2 = static_cast<const SizedErrorRecord*>(copied.Record());
  EXPECT_EQ(RecordTextPointer(r1), entry);
  EXPECT_NE(RecordTextPointer(r2), entry);
  EXPECT_GT(r2->size, r1->size);
  EXPECT_EQ(referenced.GetText(), copied.GetText());
  EXPECT_EQ(referenced.GetText(), u"Failed to parse the XML.");
}

TEST(ErrorTest, CopiesShareTheRecordAndReleaseIt) {
  Error a = Error::Create(VELRUN_TAG(7), 0x10001);
  EXPECT_EQ(Refs(a), 1u);
  {
    Error b = a;
    EXPECT_EQ(a.Record(), b.Record());
    EXPECT_EQ(Refs(a), 2u);
    Error c;
    c = b;
    EXPECT_EQ(Refs(a), 3u);
    Error& same = c;
    c = same;  // self-assignment keeps the reference
    EXPECT_EQ(Refs(a), 3u);
  }
  EXPECT_EQ(Refs(a), 1u);
}

TEST(ErrorTest, SetCause) {
  Error cause = Error::Create(VELRUN_TAG(8), 0x20002);

  Error empty;
  empty.SetCause(cause);
  EXPECT_EQ(empty.Record(), cause.Record());

  Error top = Error::Create(VELRUN_TAG(9), 0x10001);
  const ErrorRecord* before = top.Record();
  top.SetCause(cause);  // sole owner: changed in place
  EXPECT_EQ(top.Record(), before);
  EXPECT_EQ(top.GetCause().Record(), cause.Record());

  Error copy = top;  // now shared: setting a cause clones the top record
  Error other = Error::Create(VELRUN_TAG(10), 0x30003);
  top.SetCause(other);
  EXPECT_NE(top.Record(), copy.Record());
  EXPECT_EQ(copy.GetCause().GetCode(), 0x20002u);
  EXPECT_EQ(top.GetCause().GetCode(), 0x30003u);
  EXPECT_EQ(top.GetCode(), 0x10001u);
  EXPECT_EQ(top.GetLineTag(), copy.GetLineTag());

  // A second cause replaces the first rather than appending.
  EXPECT_TRUE(top.GetCause().GetCause().IsEmpty());
}

TEST(ErrorTest, SystemCauses) {
  struct Case {
    const char* name;
    uint32_t value;
    uint64_t stored;
  };
  Error e = Error::Create(VELRUN_TAG(11), 0x10001);
  e.AddWin32Cause(5);
  EXPECT_EQ(e.GetCause().GetCode(), kErrorSystem);
  EXPECT_EQ(e.GetCause().GetNumberField("code"), 0x80070005u);
  EXPECT_EQ(e.GetCause().GetFieldNames(), "code,$module");
  EXPECT_EQ(e.GetCause().GetText(), u"Permission denied");

  e.AddWin32Cause(0);
  EXPECT_EQ(e.GetCause().GetNumberField("code"), 0u);
  e.AddHResultCause(0x80004005);
  EXPECT_EQ(e.GetCause().GetNumberField("code"), 0x80004005u);
  e.AddNtStatusCause(0xC0000022);
  EXPECT_EQ(e.GetCause().GetNumberField("code"), 0xD0000022u);
  EXPECT_EQ(e.GetCause().GetText().find(u'\r'), WString::npos);
}

TEST(ErrorTest, FindByCode) {
  Error e = Error::Create(VELRUN_TAG(12), 0x10001);
  Error mid = Error::Create(VELRUN_TAG(13), 0x20002);
  mid.SetCause(Error::Create(VELRUN_TAG(14), 0x30003));
  e.SetCause(mid);
  Error found = e.FindByCode(0x20002);
  EXPECT_EQ(found.Record(), mid.Record());
  EXPECT_EQ(found.GetCause().GetCode(), 0x30003u);
  EXPECT_TRUE(e.FindByCode(0x40004).IsEmpty());
  EXPECT_TRUE(Error().FindByCode(0x10001).IsEmpty());
}

TEST(ErrorTest, FieldsAndModule) {
  Error e = Error::CreateWithFields(VELRUN_TAG(15), 0x40001, u"cannot open", kPathErrors, {"CreateFileW", u"/tmp/x"});
  EXPECT_EQ(e.GetFieldNames(), "function,path,$module");
  EXPECT_STREQ(e.GetAnsiField("function"), "CreateFileW");
  EXPECT_EQ(WString(e.GetWideField("path")), u"/tmp/x");
  EXPECT_EQ(e.GetWideField("function"), nullptr);
  EXPECT_EQ(e.GetNumberField("path"), 0u);
  EXPECT_STREQ(e.GetAnsiField("$module"), "pybind_velrun3_bundle_vs_60249");
  EXPECT_EQ(e.GetAnsiField("$modul"), nullptr);
  EXPECT_EQ(e.GetAnsiField("$module2"), nullptr);

  Error absent = Error::CreateWithFields(VELRUN_TAG(16), 0x40001, nullptr, kPathErrors, {static_cast<const char*>(nullptr)});
  EXPECT_EQ(absent.GetAnsiField("function"), nullptr);
  EXPECT_EQ(absent.GetWideField("path"), nullptr);
  EXPECT_TRUE(absent.GetText().empty());

  Error level = Error::CreateWithFields(VELRUN_TAG(17), 0xF90002, u"x", kLevelErrors, {uint64_t{1}});
  EXPECT_EQ(level.GetNumberField("TraceLevel"), 1u);
}

TEST(ErrorTest, HolderTakesTheError) {
  ErrorHolder holder;
  holder.SetError(Error::Create(VELRUN_TAG(18), 0x10001));
  Error taken = holder.TakeError();
  EXPECT_EQ(taken.GetCode(), 0x10001u);
  EXPECT_FALSE(holder.HasError());
  EXPECT_TRUE(holder.TakeError().IsEmpty());
}

TEST(ErrorTest, LongChainsReleaseWithoutRecursion) {
  Error e;
  for (int i = 0; i < 200000; ++i) {
    Error top = Error::Create(VELRUN_TAG(19), 0x10001);
    top.SetCause(e);
    e = std::move(top);
  }
  e = Error();  // must not overflow the stack
  SUCCEED();
}

TEST(ErrorTest, CopiesAcrossThreads) {
  Error shared = Error::CreateWithText(VELRUN_TAG(20), 0x10001, u"shared");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        Error copy = shared;
        Error other;
        other = copy;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(Refs(shared), 1u);
}

TEST(MessageCatalogueTest, EntriesLieInsideTheBlock) {
  const WChar* entry = MessageCatalogue::Wide(Msg::WordLineInfo);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(WString(entry), u"line info");
  EXPECT_TRUE(MessageCatalogue::InTextBlock(entry + 2));
  WString copy = entry;
  EXPECT_FALSE(MessageCatalogue::InTextBlock(copy.c_str()));
  EXPECT_EQ(MessageCatalogue::Entry(Msg::kCount), nullptr);
}

TEST(MessageCatalogueTest, RejectsMalformedFiles) {
  const uint8_t too_short[] = {1, 0, 0};
  EXPECT_FALSE(MessageCatalogue::Load(too_short, sizeof(too_short)));
  const uint8_t wrong_count[] = {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 'a', 0};
  EXPECT_FALSE(MessageCatalogue::Load(wrong_count, sizeof(wrong_count)));
  // The loaded table is untouched by a failed load.
  EXPECT_EQ(WString(MessageCatalogue::Wide(Msg::WordSuccess)), u"Success");
}

}  // namespace
}  // namespace Common

namespace Common {
namespace {

// A catalogue with the right count but a damaged entry is refused as a whole.
TEST(MessageCatalogueTest, RejectsUnterminatedAndMisplacedEntries) {
  std::vector<uint8_t> file(8 + 4 * Msg::kCount);
  std::vector<uint8_t> block;
  for (uint32_t i = 0; i < Msg::kCount; ++i) {
    const uint32_t offset = static_cast<uint32_t>(block.size());
    for (int b = 0; b < 4; ++b) file[8 + 4 * i + b] = static_cast<uint8_t>(offset >> (8 * b));
    block.insert(block.end(), {'x', 0, 0, 0});
  }
  auto put_size = [&](std::vector<uint8_t>& f, const std::vector<uint8_t>& b) {
    uint32_t n = Msg::kCount, size = static_cast<uint32_t>(b.size());
    for (int k = 0; k < 4; ++k) f[k] = static_cast<uint8_t>(n >> (8 * k)), f[4 + k] = static_cast<uint8_t>(size >> (8 * k));
  };
  // No zero byte left in the last entry, so it runs off the block whether it is wide or narrow.
  std::vector<uint8_t> unterminated = block;
  for (size_t k = 1; k <= 3; ++k) unterminated[unterminated.size() - k] = 'y';
  std::vector<uint8_t> f1 = file;
  put_size(f1, unterminated);
  f1.insert(f1.end(), unterminated.begin(), unterminated.end());
  EXPECT_FALSE(MessageCatalogue::Load(f1.data(), f1.size()));

  std::vector<uint8_t> f2 = file;
  put_size(f2, block);
  f2[8] = 0xFF;  // first offset outside the block
  f2.insert(f2.end(), block.begin(), block.end());
  EXPECT_FALSE(MessageCatalogue::Load(f2.data(), f2.size()));
  EXPECT_EQ(WString(MessageCatalogue::Wide(Msg::WordSuccess)), u"Success");
}

}  // namespace
}  // namespace Common
