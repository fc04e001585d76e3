#include "system/module_resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/message_catalogue.h"
#include "serialization/memory_file.h"
#include "fs/temp_dir.h"
#include "fs/zip_maker.h"

namespace {

using Common::ModuleResources;
using test::MakeZip;

// A catalogue file holding the texts of the loaded table.
std::string CatalogueBytes(uint32_t count = Common::Msg::kCount) {
  std::string block, offsets;
  for (uint32_t id = 0; id < Common::Msg::kCount; ++id) {
    test::Put32(offsets, static_cast<uint32_t>(block.size()));
    if (id < Common::Msg::kFirstNarrow) {
      const auto* text = static_cast<const char16_t*>(Common::MessageCatalogue::Entry(id));
      for (; *text != 0; ++text) test::Put16(block, *text);
      test::Put16(block, 0);
    } else {
      block += static_cast<const char*>(Common::MessageCatalogue::Entry(id));
      block.push_back('\0');
    }
  }
  std::string out;
  test::Put32(out, count);
  test::Put32(out, static_cast<uint32_t>(block.size()));
  return out + offsets + block;
}

std::string Content(std::unique_ptr<MemoryFile> file) {
  if (file == nullptr) return "(none)";
  std::string out(static_cast<size_t>(file->size()), '\0');
  uint32_t got = 0;
  file->read(&out[0], static_cast<uint32_t>(out.size()), &got);
  return out;
}

class ModuleResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    ASSERT_EQ(::mkdir(temp_.at("lib").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(temp_.at("setting").c_str(), 0700), 0);
  }
  std::string Module() const { return temp_.at("lib/velrun.cpython-311-x86_64-linux-gnu.so"); }
  void WriteModule(const std::string& appended) const {
    temp_.write("lib/velrun.cpython-311-x86_64-linux-gnu.so", std::string("\x7F" "ELF", 4) + std::string(300, '\0') + appended);
  }
  void WriteArchive(const std::string& zip) const { temp_.write("lib/velrun.cpython-311-x86_64-linux-gnu.dat", zip); }

  TempDir temp_;
};

TEST(ModuleArchivePath, ExtensionOfTheFileNameReplaced) {
  const struct {
    const char* module;
    const char* archive;
  } cases[] = {
      {"/x/velrun.cpython-311-x86_64-linux-gnu.so", "/x/velrun.cpython-311-x86_64-linux-gnu.dat"},
      {"/x/module", "/x/module.dat"},
      {"/x.d/module", "/x.d/module.dat"},  // a dot of a directory is no extension
      {"/x/.hidden", "/x/.hidden.dat"},
      {"module.so", "module.dat"},
  };
  for (const auto& c : cases) EXPECT_EQ(ModuleResources::ArchivePath(c.module), c.archive) << c.module;
}

// The setting's directory, then the module's, then the ".dat" archive, then the module file read
// as a zip; never the current directory.
TEST_F(ModuleResourcesTest, LooseFilesThenTheArchive) {
  WriteModule(MakeZip({{"x.txt", "appended"}}));
  WriteArchive(MakeZip({{"x.txt", "dat", 0}, {"only.txt", "in the archive"}}));
  temp_.write("lib/x.txt", "loose");
  temp_.write("setting/x.txt", "setting");
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(temp_.path().c_str()), 0);
  temp_.write("y.txt", "current directory");
  temp_.write("pybind_velrun3_bundle.msg", "planted");

  EXPECT_EQ(Content(ModuleResources(Module(), temp_.at("setting")).Open("x.txt")), "setting");
  EXPECT_EQ(Content(ModuleResources(Module(), "").Open("x.txt")), "loose");
  EXPECT_EQ(Content(ModuleResources(Module(), "").Open("y.txt")), "(none)");
  EXPECT_EQ(Content(ModuleResources(Module(), "").Open("pybind_velrun3_bundle.msg")), "(none)");
  ASSERT_EQ(::chdir(cwd), 0);

  ModuleResources resources(Module(), "");
  EXPECT_EQ(Content(resources.Open("x.txt")), "loose");
  EXPECT_EQ(Content(resources.Open("only.txt")), "in the archive");  // loose first, else the archive
  EXPECT_EQ(Content(resources.OpenArchiveEntry(u"x.txt")), "dat");

  ::unlink(temp_.at("lib/x.txt").c_str());
  ModuleResources no_loose(Module(), "");
  EXPECT_EQ(Content(no_loose.Open("x.txt")), "dat");
  temp_.write("lib/x.txt", "loose");  // too late: the first lookup found no loose file
  EXPECT_EQ(Content(no_loose.Open("x.txt")), "dat");

  ::unlink(temp_.at("lib/x.txt").c_str());
  ::unlink(temp_.at("lib/velrun.cpython-311-x86_64-linux-gnu.dat").c_str());
  EXPECT_EQ(Content(ModuleResources(Module(), "").Open("x.txt")), "appended");
  EXPECT_EQ(Content(ModuleResources(temp_.at("lib/none.so"), "").Open("x.txt")), "(none)");

  // An entry whose CRC does not match is not handed out.
  WriteArchive(MakeZip({{"x.txt", "bad", 8, 0, false, true}}));
  EXPECT_EQ(Content(ModuleResources(Module(), "").Open("x.txt")), "(none)");
}

TEST_F(ModuleResourcesTest, CatalogueLoadsFromEachPlaceAndRefusesDamage) {
  const std::string catalogue = CatalogueBytes();
  const Common::WString sample = Common::CatalogueText(Common::Msg::SerializerNoMetaInfo);
  std::string reason;

  temp_.write("lib/pybind_velrun3_bundle.msg", catalogue);
  EXPECT_TRUE(ModuleResources(Module(), "").LoadCatalogue(&reason)) << reason;
  ::unlink(temp_.at("lib/pybind_velrun3_bundle.msg").c_str());
  WriteArchive(MakeZip({{"pybind_velrun3_bundle.msg", catalogue}}));
  EXPECT_TRUE(ModuleResources(Module(), "").LoadCatalogue(&reason)) << reason;
  ::unlink(temp_.at("lib/velrun.cpython-311-x86_64-linux-gnu.dat").c_str());
  WriteModule(MakeZip({{"pybind_velrun3_bundle.msg", catalogue, 0}}));
  EXPECT_TRUE(ModuleResources(Module(), "").LoadCatalogue(&reason)) << reason;
  EXPECT_EQ(Common::CatalogueText(Common::Msg::SerializerNoMetaInfo), sample);

  WriteModule("");
  ModuleResources without(Module(), "");
  EXPECT_EQ(without.Open("resource.xml"), nullptr);  // an earlier look into the module: no archive there
  EXPECT_FALSE(without.LoadCatalogue(&reason));
  EXPECT_NE(reason.find("pybind_velrun3_bundle.msg\" was found neither"), std::string::npos) << reason;

  temp_.write("lib/pybind_velrun3_bundle.msg", CatalogueBytes(Common::Msg::kCount - 1));
  EXPECT_FALSE(ModuleResources(Module(), "").LoadCatalogue(&reason));
  EXPECT_NE(reason.find("holds " + std::to_string(Common::Msg::kCount - 1) + " entries"), std::string::npos)
      << reason;

  std::string bad_offset = catalogue;
  test::Put32(bad_offset, 0);  // the block size no longer matches
  std::string unterminated = catalogue;
  unterminated.back() = 'x';  // the last narrow text runs off the block
  for (const std::string& damaged : {bad_offset, unterminated, catalogue.substr(0, 6)}) {
    temp_.write("lib/pybind_velrun3_bundle.msg", damaged);
    EXPECT_FALSE(ModuleResources(Module(), "").LoadCatalogue(&reason));
    EXPECT_NE(reason.find("is damaged"), std::string::npos) << reason;
  }
  // The table loaded before stays.
  EXPECT_EQ(Common::CatalogueText(Common::Msg::SerializerNoMetaInfo), sample);

  // A damaged archive, or a damaged entry in it, says so instead of "found neither".
  ::unlink(temp_.at("lib/pybind_velrun3_bundle.msg").c_str());
  WriteArchive("PK not an archive, " + std::string(100, 'x'));
  EXPECT_FALSE(ModuleResources(Module(), "").LoadCatalogue(&reason));
  EXPECT_NE(reason.find("velrun.cpython-311-x86_64-linux-gnu.dat is damaged"), std::string::npos) << reason;
  test::Entry bad_crc{"pybind_velrun3_bundle.msg", catalogue, 8};
  bad_crc.wrong_crc = true;
  WriteArchive(MakeZip({bad_crc}));
  EXPECT_FALSE(ModuleResources(Module(), "").LoadCatalogue(&reason));
  EXPECT_NE(reason.find("its entry in the archive"), std::string::npos) << reason;
}

TEST_F(ModuleResourcesTest, ResourceStrings) {
  WriteModule("");
  WriteArchive(MakeZip({{"resource.xml",
                         "<?xml version=\"1.0\"?><resource><other name=\"a\">no</other><string name=\"a\">first</string>"
                         "<string name=\"a\">second</string><string name=\"empty\"/></resource>"}}));
  ModuleResources resources(Module(), "");
  ASSERT_NE(resources.ResourceString("a"), nullptr);
  EXPECT_EQ(Common::WString(resources.ResourceString("a")), u"first");
  ASSERT_NE(resources.ResourceString("empty"), nullptr);
  EXPECT_EQ(Common::WString(resources.ResourceString("empty")), u"");
  EXPECT_EQ(resources.ResourceString("components_behavior"), nullptr);

  WriteArchive(MakeZip({{"resource.xml", "<resource><string name=\"a\">x</resource>"}}));
  EXPECT_EQ(ModuleResources(Module(), "").ResourceString("a"), nullptr);
  ::unlink(temp_.at("lib/velrun.cpython-311-x86_64-linux-gnu.dat").c_str());
  EXPECT_EQ(ModuleResources(Module(), "").ResourceString("a"), nullptr);
}

}  // namespace
