// Reading a local database's configuration: plain descriptors, "config://" files and their errors.
#include "dml/server/core_config_reader.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/text.h"
#include "dml/dml_error.h"
#include "fs/temp_dir.h"
#include "por/in_memory_unit_factory.h"
#include "por/util/unit_to_text.h"

namespace {

using Dml::CoreConfig;
using Configs = std::vector<std::shared_ptr<CoreConfig>>;

Configs Read(const Common::WString& text, Por::Construction::UnitFactory* factory, Common::Error* error = nullptr) {
  Configs configs;
  Dml::ConfigListReader reader(&configs);
  try {
    Dml::ReadConfiguration(text, reader, factory);
  } catch (const Common::Error& e) {
    if (error == nullptr) ADD_FAILURE() << Common::ToUtf8(Common::Error::ToText(e));
    else *error = e;
  }
  return configs;
}

std::string Text(const Common::Error& e) { return Common::ToUtf8(e.GetText()); }

TEST(CoreConfigReader, APlainDescriptorIsOneCoreOfTheWholeText) {
  const Configs configs = Read(u"sqlite-v2:///data/store.db3#a=1&b=2", nullptr);
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0]->descriptor, u"sqlite-v2:///data/store.db3#a=1&b=2");
  EXPECT_TRUE(configs[0]->parameters.empty());
  EXPECT_TRUE(configs[0]->identifications.empty());
  EXPECT_EQ(configs[0]->role, CoreConfig::kNoRole);
}

TEST(CoreConfigReader, ReadsTheCoresOfAFileInOrder) {
  TempDir dir;
  dir.write("cores.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<cores>
  <core protocol="sqlite-v2" db_path="D:\data\" db_name="store.db3" role="default">
    <parameter name="a">1</parameter>
    <parameter name="b">2</parameter>
    <class_id object_id_path="ID">Tol::History::Plain::Activity</class_id>
    <class_id object_id_path="Key/Name">Tol::Item</class_id>
  </core>
  <core db_name="local.db3" role="Default"/>
  <core protocol="in-memory" db_path="D:\data" db_name="store.db3" role="migration-source">
    <parameter name="n">1</parameter>
    <parameter name="empty"></parameter>
    <parameter name="n">2</parameter>
  </core>
  <core protocol="" db_name="x" role="disabled"><other/></core>
</cores>
)");
  std::unique_ptr<Por::Construction::UnitFactory> factory = Por::Construction::CreateInMemoryUnitFactory();
  const Configs configs = Read(Common::FromUtf8("config://" + dir.at("cores.xml")), factory.get());
  const Common::WString folder = Common::FromUtf8(dir.path() + "/");
  struct Expected {
    Common::WString descriptor;
    int32_t role;
    std::map<Common::WString, Common::WString> parameters;
    size_t identifications;
  };
  const std::vector<Expected> expected = {
      {u"sqlite-v2://D:\\data\\store.db3#a=1&b=2", CoreConfig::kDefault, {{u"a", u"1"}, {u"b", u"2"}}, 2},
      {folder + u"local.db3", CoreConfig::kNoRole, {}, 0},
      {u"in-memory://D:\\datastore.db3#n=1&empty=&n=2", CoreConfig::kMigrationSource, {{u"n", u"1"}, {u"empty", u""}}, 0},
      {folder + u"x", CoreConfig::kDisabled, {}, 0},
  };
  ASSERT_EQ(configs.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Common::ToUtf8(configs[i]->descriptor), Common::ToUtf8(expected[i].descriptor));
    EXPECT_EQ(configs[i]->role, expected[i].role);
    EXPECT_EQ(configs[i]->parameters, expected[i].parameters);
    EXPECT_EQ(configs[i]->identifications.size(), expected[i].identifications);
  }
  const Dml::ObjectIdentification& second = *configs[0]->identifications[1];
  EXPECT_EQ(second.class_id, u"Tol::Item");
  EXPECT_EQ(second.object_id_path, u"Key/Name");
  ASSERT_NE(second.view.pattern, nullptr);
  EXPECT_EQ(second.view.options, nullptr);
  EXPECT_NE(Common::ToUtf8(Por::Util::UnitToText(*second.view.pattern)).find("[Is (Common::String) = Tol::Item]"),
            std::string::npos);

  // Without a unit factory the identifications have no view specification.
  const Configs bare = Read(Common::FromUtf8("config://" + dir.at("cores.xml")), nullptr);
  ASSERT_EQ(bare.size(), 4u);
  EXPECT_EQ(bare[0]->identifications[0]->view.pattern, nullptr);
  EXPECT_EQ(bare[0]->identifications[0]->class_id, u"Tol::History::Plain::Activity");
}

TEST(CoreConfigReader, AFileThatCannotBeReadFailsNamingTheConfiguration) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* content;  // null: no file
    uint32_t cause;       // 0: any
    const char* cause_text;
    size_t handed_over;
  };
  const std::vector<Case> cases = {
      {"missing.xml", nullptr, 0, nullptr, 0},
      {"empty.xml", "", 0, nullptr, 0},
      {"blank.xml", "  \n", 0, nullptr, 0},
      {"malformed.xml", "<cores><core db_name='a'></cores>", 0, nullptr, 0},
      {"nocore.xml", "<cores><store db_name='a'/></cores>", 0x23F0002, "Cannot find tag 'cores/core'.", 0},
      {"noname.xml", "<cores><core db_name='a'/><core/></cores>", 0x23F0006,
       "Tag 'cores/core' does not have attribute 'db_name'.", 1},
      {"noparam.xml", "<c><core db_name='a'><parameter>1</parameter></core></c>", 0x23F0006,
       "Tag 'c/core/parameter' does not have attribute 'name'.", 0},
      {"nopath.xml", "<c><core db_name='a'><class_id>K</class_id></core></c>", 0x23F0006,
       "Tag 'c/core/class_id' does not have attribute 'object_id_path'.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.content != nullptr) dir.write(c.name, c.content);
    const std::string text = "config://" + dir.at(c.name);
    Common::Error error;
    const Configs configs = Read(Common::FromUtf8(text), nullptr, &error);
    EXPECT_EQ(configs.size(), c.handed_over);
    ASSERT_TRUE(error);
    EXPECT_EQ(error.GetCode(), Dml::ErrorCode::kGeneral);
    EXPECT_EQ(Text(error), "Failed to read DML configuration '" + text + "'.");
    const Common::Error cause = error.GetCause();
    ASSERT_TRUE(cause);
    if (c.cause != 0) {
      EXPECT_EQ(cause.GetCode(), c.cause);
      EXPECT_EQ(Text(cause), c.cause_text);
    }
  }
}

TEST(CoreConfigReader, RegisteringTheCoresOfAConfiguration) {
  TempDir dir;
  dir.write("two.xml", "<c><core protocol='in-memory' db_name='a' role='default'/>"
                       "<core protocol='in-memory' db_name='b' role='default'/></c>");
  dir.write("none.xml", "<c/>");
  // As a dispatcher does: a second "default" core is refused.
  std::vector<Common::WString> registered;
  bool has_default = false;
  const auto register_core = [&registered, &has_default](const std::shared_ptr<CoreConfig>& config) {
    if (config->role == CoreConfig::kDefault) {
      if (has_default) throw Dml::MakeSecondDefaultCoreError();
      has_default = true;
    }
    registered.push_back(config->descriptor);
  };

  Dml::RegisterConfiguredCores(u"in-memory://", nullptr, register_core);
  EXPECT_EQ(registered, std::vector<Common::WString>{u"in-memory://"});

  const struct {
    const char* file;
    const char* cause;
  } failures[] = {
      {"two.xml", "Trying to register one more core with role 'default'."},
      {"none.xml", nullptr},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.file);
    registered.clear();
    has_default = false;
    const std::string text = "config://" + dir.at(f.file);
    try {
      Dml::RegisterConfiguredCores(Common::FromUtf8(text), nullptr, register_core);
      ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
      EXPECT_EQ(e.GetCode(), Dml::ErrorCode::kGeneral);
      EXPECT_EQ(Text(e), "Failed to read stores configuration.");
      EXPECT_EQ(e.GetCause().GetCode(), Dml::ErrorCode::kGeneral);
      EXPECT_EQ(Text(e.GetCause()), f.cause != nullptr ? f.cause : "Failed to read DML configuration '" + text + "'.");
    }
  }
}

}  // namespace
