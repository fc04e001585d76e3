#include "core/xml_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "fs/path_functions.h"
#include "fs/temp_dir.h"

namespace {

using namespace Core::Xml;

template <typename F>
Common::Error ErrorOf(F f) {
  try {
    f();
  } catch (const Common::Error& e) {
    return e;
  }
  return Common::Error();
}

class XmlFileTest : public ::testing::Test {
 protected:
  Common::WString Write(const std::string& text) {
    temp_.write("config.xml", text);
    return Common::FromUtf8(temp_.at("config.xml"));
  }
  TempDir temp_;
};

TEST_F(XmlFileTest, MissingTagsAndAttributesNameTheirPath) {
  File file(Write("<config version=\"2\"><core name=\"main\">text<x/>after</core><core/></config>"));
  EXPECT_EQ(file.Path(), Common::FromUtf8(temp_.at("config.xml")));
  const xml_element& root = *file.Root();
  EXPECT_EQ(file.Cursor().current, file.Root());
  EXPECT_EQ(file.Writer().root, file.Root());

  const TagRef core = Child(root, "core");
  EXPECT_EQ(core.path, "config/core");
  EXPECT_EQ(GetText(core), u"text");

  const Common::Error missing = ErrorOf([&] { GetText(Child(*core.element, "store")); });
  EXPECT_EQ(missing.GetCode(), kErrorTagNotFound);
  EXPECT_EQ(Common::ToUtf8(missing.GetText()), "Cannot find tag 'config/core/store'.");

  std::vector<Common::WString> names;
  ForEachChild(root, "core", [&](const xml_element& e) { names.push_back(GetAttributeOr(e, "name", u"-")); }, true);
  EXPECT_EQ(names, (std::vector<Common::WString>{u"main", u"-"}));
  int calls = 0;
  ForEachChild(root, u"none", [&](const xml_element&) { ++calls; }, false);
  EXPECT_EQ(calls, 0);
  const Common::Error required = ErrorOf([&] { ForEachChild(root, "none", [](const xml_element&) {}, true); });
  EXPECT_EQ(Common::ToUtf8(required.GetText()), "Cannot find tag 'config/none'.");

  EXPECT_EQ(GetAttribute(root, "version"), u"2");
  EXPECT_FALSE(HasAttribute(root, "mode"));
  const Common::Error attribute = ErrorOf([&] { GetAttribute(root, "mode"); });
  EXPECT_EQ(attribute.GetCode(), kErrorAttributeNotFound);
  EXPECT_EQ(Common::ToUtf8(attribute.GetText()), "Tag 'config' does not have attribute 'mode'.");

  AttributeForWrite(*file.Root(), "mode") = u"fast";
  EXPECT_EQ(GetAttribute(root, "mode"), u"fast");
  EXPECT_EQ(AttributeForWrite(*file.Root(), "other"), u"");
  EXPECT_TRUE(HasAttribute(root, "other"));
}

TEST_F(XmlFileTest, FilesThatCannotBeLoaded) {
  const Common::Error parse = ErrorOf([&] { ReadOnlyFile file(Write("<config>\n  <core></config>")); });
  EXPECT_EQ(parse.GetCode(), path_error::kLoadXmlFile);
  EXPECT_EQ(Common::ToUtf8(parse.GetWideField("path")), temp_.at("config.xml"));
  const Common::Error cause = parse.GetCause();
  EXPECT_EQ(cause.GetCode(), 0x3B0001u);
  EXPECT_EQ(cause.GetNumberField("line"), 2u);

  const Common::Error missing = ErrorOf([&] { ReadOnlyFile file(Common::FromUtf8(temp_.at("none.xml"))); });
  EXPECT_EQ(missing.GetCode(), path_error::kLoadXmlFile);

  // A binary document without any element has no root to give.
  const Common::Error rootless = ErrorOf([&] { ReadOnlyFile file(Write(std::string("BXML\x02\x00\x00", 7))); });
  EXPECT_EQ(rootless.GetCode(), path_error::kLoadXmlFile);
}

}  // namespace
