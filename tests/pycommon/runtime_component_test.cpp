#include "pycommon/runtime_component.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/error.h"
#include "common/text.h"
#include "pycommon/console_trace.h"
#include "pycommon/error_codes.h"

namespace PyBind {
namespace {

class Greeter {
 public:
  virtual ~Greeter() = default;
  virtual int Greet() = 0;
};

class Other {
 public:
  virtual ~Other() = default;
};

std::vector<uint32_t> g_shutdowns;

template <uint32_t Id, bool Fails = false>
class TestComponent final : public RuntimeComponentBase<Greeter, Id> {
 public:
  int Greet() override { return static_cast<int>(Id); }
  void Shutdown() override {
    g_shutdowns.push_back(Id);
    if (Fails) throw Common::Error::CreateWithAnsiText(99, 0x01FA0001, "stuck");
  }
};

// A stand-in for the runtime: anything with GetComponent.
struct FakeRuntime {
  ComponentMap map;
  std::shared_ptr<RuntimeComponent> GetComponent(uint32_t id) { return map.Get(id); }
};

TEST(ComponentMap, UnknownAndDuplicateIdsFail) {
  ComponentMap map;
  auto first = std::make_shared<TestComponent<3>>();
  map.Register(first);
  try {
    map.Register(std::make_shared<TestComponent<3>>());
    FAIL() << "a second id 3 was accepted";
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetCode(), kErrorComponentRegistered);
    EXPECT_EQ(e.GetText(), u"Runtime component '3' already registered.");
  }
  EXPECT_EQ(map.Get(3), first);
  try {
    map.Get(5);
    FAIL() << "id 5 was found";
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetCode(), kErrorComponentNotFound);
    EXPECT_EQ(e.GetText(), u"Runtime component '5' not found.");
  }
}

TEST(ComponentMap, QueryFindsThePublishedInterfaceOnly) {
  FakeRuntime runtime;
  runtime.map.Register(std::make_shared<TestComponent<1>>());
  EXPECT_EQ(QueryRuntimeComponent<Greeter>(runtime, 1)->Greet(), 1);
  try {
    QueryRuntimeComponent<Other>(runtime, 1);
    FAIL() << "the cast succeeded";
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetCode(), kErrorComponentCast);
    EXPECT_THAT(Common::ToUtf8(e.GetText()), ::testing::StartsWith("Cannot cast runtime component '1' to '"));
  }
}

TEST(ComponentMap, ShutdownRunsInIdOrderPastAFailure) {
  g_shutdowns.clear();
  ComponentMap map;
  map.Register(std::make_shared<TestComponent<4>>());
  map.Register(std::make_shared<TestComponent<1>>());
  map.Register(std::make_shared<TestComponent<2, true>>());
  SetConsoleTraceEnabled(true);
  ::testing::internal::CaptureStderr();
  map.ShutdownAll();
  const std::string trace = ::testing::internal::GetCapturedStderr();
  SetConsoleTraceEnabled(false);
  EXPECT_EQ(g_shutdowns, (std::vector<uint32_t>{1, 2, 4}));
  EXPECT_THAT(trace, ::testing::HasSubstr("Runtime: unexpected exception on component: 2 shutdown: Error 0x1fa0001: stuck"));
  EXPECT_THROW(map.Get(1), Common::Error);
}

}  // namespace
}  // namespace PyBind
