#include "fs/zip_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/text.h"
#include "fs/file_errors.h"
#include "serialization/memory_file.h"
#include "zip_maker.h"

namespace {

using test::Entry;
using test::MakeZip;

std::string U8(const Common::WChar* s) { return s == nullptr ? "(null)" : Common::ToUtf8(s); }

// The whole entry read in pieces of `piece` bytes; the file's error code (0 for none) after one
// more read at the end.
std::string ReadAll(si_file* file, uint32_t piece, uint32_t* code) {
  std::string out;
  std::vector<char> buffer(piece);
  for (;;) {
    uint32_t got = 0;
    file->read(buffer.data(), piece, &got);
    out.append(buffer.data(), got);
    if (got == 0 || file->failed()) break;
  }
  *code = file->error().GetCode();
  return out;
}

class ZipTest : public ::testing::Test {
 protected:
  void Open(const std::string& bytes) {
    bytes_ = bytes;
    input_.reset(new MemoryFile(bytes_.data(), bytes_.size()));
    zip_.reset(new zip_file(input_.get()));
  }
  std::string bytes_;
  std::unique_ptr<MemoryFile> input_;
  std::unique_ptr<zip_file> zip_;
};

TEST_F(ZipTest, ArchiveAfterAPrefixListsAndReads) {
  std::string big;
  for (int i = 0; i < 100000; ++i) big += std::to_string(i * 7919 % 1000);
  Open(MakeZip({{"stored.txt", "plain bytes", 0}, {"DIR/big.bin", big, 8}, {"empty", "", 0}},
               std::string(1000, 'P')));
  ASSERT_TRUE(zip_->ok()) << U8(Common::Error::ToText(zip_->error()).c_str());
  EXPECT_EQ(zip_->base_offset(), 1000u);
  EXPECT_FALSE(zip_->is_file_system());
  EXPECT_EQ(zip_->path(), nullptr);

  std::vector<std::string> names;
  std::unique_ptr<i_dir::iterator> it(zip_->list());
  ASSERT_TRUE(it);
  for (; it->ok(); it->next()) {
    names.push_back(U8(it->name()));
    EXPECT_EQ(it->kind(), kind_file);
    EXPECT_EQ(it->expand_hint(), 1);
  }
  EXPECT_EQ(it->error().GetCode(), fs_error::kEndOfFile);
  EXPECT_EQ(U8(it->name()), "(null)");
  EXPECT_EQ(names, (std::vector<std::string>{"stored.txt", "DIR/big.bin", "empty"}));

  uint32_t code = 1;
  std::unique_ptr<si_file> stored(zip_->open_file(u"stored.txt", false));
  ASSERT_TRUE(stored);
  EXPECT_EQ(ReadAll(stored.get(), 4, &code), "plain bytes");
  EXPECT_EQ(code, 0u);

  std::unique_ptr<si_file> deflated(zip_->open_file(u"dir\\BIG.bin", false));
  ASSERT_TRUE(deflated);
  EXPECT_EQ(deflated->size(), big.size());
  char head[10];
  ASSERT_TRUE(deflated->read_exact(head, 10));
  ASSERT_TRUE(deflated->rewind());
  EXPECT_EQ(ReadAll(deflated.get(), 7777, &code), big);
  EXPECT_EQ(code, 0u);

  std::unique_ptr<i_dir::iterator> found(zip_->find(u"DIR/big.bin"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), big.size());
  EXPECT_LT(found->allocated_size(), big.size());
  std::unique_ptr<file_identifier> id(found->id());
  std::unique_ptr<file_identifier> clone(id->clone());
  EXPECT_EQ(zip_->compare_ids(id.get(), clone.get()), 0);
  std::unique_ptr<si_file> by_id(zip_->open_file_id(clone.get(), false));
  ASSERT_TRUE(by_id);
  EXPECT_EQ(ReadAll(by_id.get(), 65536, &code).size(), big.size());

  std::unique_ptr<si_file> empty(zip_->open_file(u"empty", false));
  ASSERT_TRUE(empty);
  EXPECT_EQ(ReadAll(empty.get(), 8, &code), "");
  EXPECT_EQ(code, 0u);

  EXPECT_EQ(zip_->find(u"missing"), nullptr);
  EXPECT_EQ(zip_->error().GetCode(), fs_error::kEndOfFile);
  EXPECT_EQ(zip_->find_id(nullptr), nullptr);
  EXPECT_EQ(zip_->error().GetCode(), fs_error::kNotFound);
}

TEST_F(ZipTest, NamesEntriesAndCopies) {
  Open(MakeZip({{"DIR/file.txt", "a", 0}, {"back\\slash", "b", 0}}));
  std::unique_ptr<i_dir::iterator> found(zip_->find(u"dir\\File.TXT"));
  ASSERT_TRUE(found);
  EXPECT_EQ(U8(found->name()), "DIR/file.txt");
  EXPECT_EQ(zip_->find(u"back\\slash"), nullptr);  // a stored '\' never matches
  EXPECT_EQ(zip_->find(u"dir/file.tx"), nullptr);

  EXPECT_EQ(zip_->open_dir(u"x"), nullptr);
  EXPECT_EQ(zip_->error().GetCode(), fs_error::kNotSupported);
  std::unique_ptr<i_dir> copy(zip_->open_dir(u"."));
  ASSERT_TRUE(copy);
  EXPECT_EQ(zip_->relation(copy.get()), 2);
  EXPECT_EQ(zip_->relation(zip_.get()), 0);
  std::unique_ptr<i_dir::iterator> in_copy(copy->find(u"DIR/file.txt"));
  std::unique_ptr<file_identifier> a(found->id());
  std::unique_ptr<file_identifier> b(in_copy->id());
  EXPECT_NE(zip_->compare_ids(a.get(), b.get()), 0);
  EXPECT_EQ(zip_->open_file_id(b.get(), false), nullptr);  // not this object's identifier
  const Common::WChar* path = u"a/b";
  std::unique_ptr<i_dir> path_copy(zip_->open_dir_path(&path));
  ASSERT_TRUE(path_copy);
  EXPECT_EQ(U8(path), "a/b");
  EXPECT_EQ(zip_->self_entry(), nullptr);
  EXPECT_EQ(zip_->error().GetCode(), fs_error::kNotSupported);
}

TEST_F(ZipTest, EntryChecks) {
  Entry descriptor{"descriptor", "sizes come later", 8, 8, true};
  Entry bad_crc{"crc", "checked at the end", 8};
  bad_crc.wrong_crc = true;
  Entry bzip{"bzip", "xx", 12};
  Open(MakeZip({descriptor, bad_crc, bzip}));
  uint32_t code = 1;
  std::unique_ptr<si_file> d(zip_->open_file(u"descriptor", false));
  ASSERT_TRUE(d && d->ok());
  EXPECT_EQ(ReadAll(d.get(), 100, &code), "sizes come later");
  EXPECT_EQ(code, 0u);
  std::unique_ptr<si_file> c(zip_->open_file(u"crc", false));
  ASSERT_TRUE(c && c->ok());
  EXPECT_EQ(ReadAll(c.get(), 100, &code), "checked at the end");
  EXPECT_EQ(code, fs_error::kCorrupted);
  std::unique_ptr<si_file> b(zip_->open_file(u"bzip", false));
  ASSERT_TRUE(b);  // returned with an error of its own
  EXPECT_EQ(b->error().GetCode(), fs_error::kNotSupported);
  EXPECT_TRUE(zip_->ok());
}

TEST_F(ZipTest, EndRecordSearch) {
  Open(std::string(23, 'x'));
  EXPECT_EQ(zip_->error().GetCode(), fs_error::kCorrupted);
  Open(MakeZip({}).substr(0, 22));  // a lone end record
  EXPECT_EQ(zip_->error().GetCode(), fs_error::kCorrupted);
  EXPECT_EQ(zip_->list(), nullptr);
  EXPECT_EQ(zip_->error().GetCode(), fs_error::kCorrupted);

  Open(MakeZip({{"f", "data", 0}}, "", std::string(65513, 'c')));
  EXPECT_TRUE(zip_->ok());
  Open(MakeZip({{"f", "data", 0}}, "", std::string(65514, 'c')));
  EXPECT_EQ(zip_->error().GetCode(), fs_error::kCorrupted);
  Open("no archive here, only text that goes on for a while to pass the minimum size");
  EXPECT_EQ(zip_->error().GetCode(), fs_error::kCorrupted);
}

TEST_F(ZipTest, DamagedArchivesFailCleanly) {
  const std::string good = MakeZip({{"one", "first entry", 0}, {"two", std::string(5000, 'z'), 8}});
  const size_t central = good.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  struct Damage {
    size_t at;
    std::string bytes;
  };
  const Damage damages[] = {
      {central + 28, "\xFF\xFF"},          // a name longer than the central directory
      {central + 42, "\xFF\xFF\xFF\x7F"},  // a local header far outside the archive
      {0, "XXXX"},                         // no local signature
      {26, "\xFF\xFF"},                    // a local name that pushes the data past the archive
      {central + 20, "\xFF\xFF\x00\x00"},  // sizes that disagree with the local header
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.at);
    std::string bytes = good;
    bytes.replace(d.at, d.bytes.size(), d.bytes);
    Open(bytes);
    std::unique_ptr<i_dir::iterator> it(zip_->list());
    int errors = it == nullptr ? 1 : 0;
    for (; it && it->ok(); it->next()) {
      std::unique_ptr<si_file> f(zip_->open_file_entry(it.get(), false));
      uint32_t code = 0;
      if (f) ReadAll(f.get(), 1000, &code);
      if (code != 0 || !f) ++errors;
    }
    if (it && it->error().GetCode() != fs_error::kEndOfFile) ++errors;
    EXPECT_GT(errors, 0);
  }
}

// One entry whose local header lies past the end: that entry alone is damaged, the archive's input
// is not left failed for the others.
TEST_F(ZipTest, AnEntryOutsideTheArchiveSpoilsOnlyItself) {
  std::string bytes = MakeZip({{"one", "first entry", 0}, {"two", std::string(5000, 'z'), 8}});
  const size_t central = bytes.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  bytes.replace(central + 42, 4, std::string("\x00\xFF\xFF\x7F", 4));  // far past the end
  Open(bytes);
  std::unique_ptr<si_file> one(zip_->open_file(u"one", false));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->error().GetCode(), fs_error::kCorrupted);
  std::unique_ptr<si_file> two(zip_->open_file(u"two", false));
  ASSERT_TRUE(two && two->ok());
  uint32_t code = 1;
  EXPECT_EQ(ReadAll(two.get(), 700, &code), std::string(5000, 'z'));
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(zip_->ok());
}

TEST_F(ZipTest, FuzzedArchivesNeverReadOutside) {
  const std::string seeds[] = {
      MakeZip({{"a.txt", "alpha", 0}, {"b/c.bin", std::string(3000, 'q') + "tail", 8}}, "prefix"),
      MakeZip({{"x", std::string(70000, 'r'), 8}, {"y", "why", 0, 8, true}}, "", "comment"),
  };
  std::mt19937 random(4242);
  char buffer[4096];
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = seeds[round % 2];
    for (int i = 1 + static_cast<int>(random() % 6); i > 0; --i) {
      const size_t at = random() % bytes.size();
      if (random() % 4 == 0)
        bytes.erase(at, 1 + random() % 8);
      else
        bytes[at] = static_cast<char>(random());
      if (bytes.empty()) bytes = "PK";
    }
    Open(bytes);
    std::unique_ptr<i_dir::iterator> it(zip_->list());
    for (int n = 0; it && it->ok() && n < 10; ++n, it->next()) {
      it->name();
      std::unique_ptr<si_file> f(zip_->open_file_entry(it.get(), false));
      for (int reads = 0; f && f->ok() && reads < 100; ++reads) {
        uint32_t got = 0;
        f->read(buffer, sizeof(buffer), &got);
        if (got == 0) break;
      }
    }
  }
}

}  // namespace
