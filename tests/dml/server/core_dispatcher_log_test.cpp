// The core dispatcher's trace: the switches read from the registry, the file's lines, and whole
// entries from many threads.
#include "dml/server/core_dispatcher_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "common/value_text.h"
#include "dml/client/options/key_patterns.h"
#include "dml/server/trace_file_name.h"
#include "dml/server/trace_switches.h"
#include "fs/temp_dir.h"
#include "por/in_memory_unit_factory.h"
#include "por/util/unit_to_text.h"
#include "support/child_test.h"
#include "windows/reg_key.h"

namespace {

using Dml::CoreConfig;
using Dml::CoreRecord;
using Dml::ObjectIdentification;

std::shared_ptr<CoreRecord> Record(uint32_t id, const std::vector<Common::WString>& classes,
                                   Por::Construction::UnitFactory* factory) {
  auto config = std::make_shared<CoreConfig>(u"in-memory://");
  for (const Common::WString& c : classes)
    config->identifications.push_back(std::make_shared<ObjectIdentification>(c, u"ID", factory));
  return std::make_shared<CoreRecord>(id, nullptr, config);
}

TEST(FileCoreDispatcherLogger, WritesEachOperationAsItsLines) {
  TempDir dir;
  std::unique_ptr<Por::Construction::UnitFactory> factory = Por::Construction::CreateInMemoryUnitFactory();
  const Dml::ViewSpec typed = Dml::MakeTypeViewSpec(u"K", *factory);
  {
    Dml::FileCoreDispatcherLogger logger(Common::FromUtf8(dir.at("core.log")));
    logger.Log("X");
    logger.LogIndex("X", 5);
    logger.LogDuration("X", 12);
    logger.LogDuration("X", -3);
    logger.LogCore("X", Record(3, {}, factory.get()));
    logger.LogCore("X", Record(4, {u"A", u"B"}, factory.get()));
    logger.LogCore("X", Record(5, {u"A"}, nullptr));
    logger.LogViewSpec("X", Dml::ViewSpec());
    logger.LogViewSpec("X", typed);
    logger.LogUnit("X", *typed.pattern);
  }
  const std::string a = Common::WStringToNarrow(Por::Util::UnitToText(*Dml::MakeTypeViewSpec(u"A", *factory).pattern));
  const std::string b = Common::WStringToNarrow(Por::Util::UnitToText(*Dml::MakeTypeViewSpec(u"B", *factory).pattern));
  const std::string k = Common::WStringToNarrow(Por::Util::UnitToText(*typed.pattern));
  EXPECT_NE(k.find("[Is (Common::String) = K]"), std::string::npos) << k;
  EXPECT_EQ(dir.read("core.log"), "X\n"
                                  "X (index=5)\n"
                                  "X (12ms)\n"
                                  "X (-3ms)\n"
                                  "X (ID: 3\n)\n"
                                  "X (ID: 4\n" + a + "\n" + b + "\n)\n"
                                  "X (ID: 5\nNull pattern\n)\n"
                                  "X\nViewSpec:\tNull pattern\n"
                                  "X\nViewSpec:\t" + k + "\n"
                                  "X\nUnit:\t" + k + "\n");
}

TEST(FileCoreDispatcherLogger, EntriesFromManyThreadsStayWhole) {
  TempDir dir;
  std::unique_ptr<Por::Construction::UnitFactory> factory = Por::Construction::CreateInMemoryUnitFactory();
  const std::shared_ptr<CoreRecord> record = Record(7, {u"A", u"B", u"C"}, factory.get());
  constexpr int kThreads = 4;
  constexpr int kEntries = 300;
  {
    Dml::FileCoreDispatcherLogger logger(Common::FromUtf8(dir.at("many.log")));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&logger, &record, t] {
        for (int i = 0; i < kEntries; ++i) logger.LogCore("T" + std::to_string(t), record);
      });
    for (std::thread& thread : threads) thread.join();
  }
  std::string one;
  {
    Dml::FileCoreDispatcherLogger logger(Common::FromUtf8(dir.at("one.log")));
    logger.LogCore("", record);
  }
  const std::string entry = dir.read("one.log");
  const std::string all = dir.read("many.log");
  size_t pos = 0;
  int entries = 0;
  while (pos < all.size()) {
    ASSERT_EQ(all[pos], 'T') << "at " << pos;
    const size_t rest = all.find(' ', pos);
    ASSERT_EQ(all.compare(rest, entry.size(), entry), 0) << "entry " << entries << " is broken";
    pos = rest + entry.size();
    ++entries;
  }
  EXPECT_EQ(entries, kThreads * kEntries);
}

TEST(CoreDispatcherTraceSwitch, IsOffWithoutTheResourceString) {
  EXPECT_FALSE(Dml::IsCoreDispatcherTraceOn());
  EXPECT_FALSE(Dml::IsTriggerTraceOn());
  const std::shared_ptr<Dml::CoreDispatcherLogger> logger = Dml::MakeCoreDispatcherLogger();
  EXPECT_NE(dynamic_cast<Dml::NullCoreDispatcherLogger*>(logger.get()), nullptr);
}

// In a process of its own: "dml_trace" names the key; VELRUN_REGISTRY_DIR and XDG_DATA_DIRS are
// the parent's temporary folders.
constexpr char kChildSwitches[] = "CoreDispatcherTraceChild.SwitchesAndFiles";
const char16_t kTraceKey[] = u"SOFTWARE\\Velmora\\velrun\\Trace";

TEST(CoreDispatcherTraceChild, SwitchesAndFiles) {
  if (!velrun_test::ChildTestWanted(kChildSwitches)) GTEST_SKIP() << "run by CoreDispatcherTrace.ReadsItsSwitches";
  std::unique_ptr<Common::RegKey> hive;
  ASSERT_FALSE(Common::OpenSystemHive(hive, Windows::HkeyLocalMachine(), false));

  // Without the key and without the values, both stay off.
  EXPECT_FALSE(Dml::IsCoreDispatcherTraceOn());
  EXPECT_FALSE(Dml::IsTriggerTraceOn());
  std::unique_ptr<Common::RegKey> key;
  ASSERT_FALSE(hive->CreateSubKey(kTraceKey, key));
  EXPECT_FALSE(Dml::IsCoreDispatcherTraceOn());
  EXPECT_FALSE(Dml::IsTriggerTraceOn());

  struct Case {
    const char* what;
    PyBind::RegistryData data;
    bool on;
    uint32_t error;  // of the core dispatcher's switch
  };
  const std::vector<Case> cases = {
      {"0", uint32_t{0}, false, 0},
      {"1", uint32_t{1}, true, 0},
      {"0x80000000", uint32_t{0x80000000u}, true, 0},
      {"REG_SZ", Common::WString(u"1"), false, Common::RegistryError::kTypeMismatch},
      {"REG_QWORD", uint64_t{1}, false, Common::RegistryError::kTypeMismatch},
      {"REG_BINARY", std::vector<uint8_t>{1, 0, 0, 0}, false, Common::RegistryError::kTypeMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char16_t* name : {u"TraceCoreDispatcher", u"TraceTriggers"}) {
      std::unique_ptr<Common::RegValue> value;
      ASSERT_FALSE(key->CreateValue(name, value));
      ASSERT_FALSE(value->Write(c.data, false));
    }
    EXPECT_EQ(Dml::IsTriggerTraceOn(), c.on);
    if (c.error == 0) {
      EXPECT_EQ(Dml::IsCoreDispatcherTraceOn(), c.on);
      continue;
    }
    try {
      Dml::MakeCoreDispatcherLogger();
      ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
      EXPECT_EQ(e.GetCode(), c.error);
      EXPECT_EQ(Common::ToUtf8(e.GetText()), "The specified registry value type is mismatched.");
    }
  }

  // On: each logger writes a file of its own; one made in the same second gets "." and a GUID.
  std::unique_ptr<Common::RegValue> value;
  ASSERT_FALSE(key->CreateValue(u"TraceCoreDispatcher", value));
  ASSERT_FALSE(value->Write(uint32_t{1}, false));
  const std::string data = std::getenv("XDG_DATA_DIRS");
  ASSERT_EQ(::mkdir((data + "/Velmora").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((data + "/Velmora/velrun").c_str(), 0700), 0);
  const Common::DateTime time{{2016, 4, 3, 11, 10, 5, 3, 7}, Common::DateTime::kLocal};
  const std::string plain = Common::ToUtf8(Dml::MakeTraceFileName(u"core_dispatcher", u".log", u"", time));
  EXPECT_EQ(plain.compare(0, data.size() + 33, data + "/Velmora/velrun//core_dispatcher-"), 0) << plain;
  {
    const std::shared_ptr<Dml::CoreDispatcherLogger> first = Dml::MakeCoreDispatcherLogger(time);
    first->Log("first");
    const std::shared_ptr<Dml::CoreDispatcherLogger> second = Dml::MakeCoreDispatcherLogger(time);
    second->Log("second");
  }
  std::ifstream in(plain);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "first\n");
  // The plain name holds "//" (empty subfolder): compare file names.
  const std::string plain_name = std::filesystem::path(plain).filename().string();
  int others = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data + "/Velmora/velrun")) {
    const std::string name = entry.path().filename().string();
    if (name == plain_name) continue;
    ++others;
    EXPECT_TRUE(std::regex_match(name.substr(std::min(name.size(), plain_name.size())),
                                 std::regex("\\.[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << name;
    std::ifstream other(entry.path());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(other), std::istreambuf_iterator<char>()), "second\n");
  }
  EXPECT_EQ(others, 1);
}

TEST(CoreDispatcherTrace, ReadsItsSwitches) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.at("resources").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.at("registry").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.at("data").c_str(), 0700), 0);
  dir.write("resources/resource.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<resource><string name=\"dml_trace\">SOFTWARE\\Velmora\\velrun\\Trace</string></resource>\n");
  std::string output;
  const int status = velrun_test::RunTestInChild(
      kChildSwitches,
      {"VELRUN_RESOURCE_DIR=" + dir.at("resources"), "VELRUN_REGISTRY_DIR=" + dir.at("registry"),
       "XDG_DATA_DIRS=" + dir.at("data")},
      dir.at("child.out"), &output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

}  // namespace
