// Logical ("async") stacks: where a piece of asynchronous work came from, the call stack of the
// submitting thread chained to the logical stack that was current there. Capturing is off unless
// the stack service is enabled; then every capture gives the null stack.
#ifndef VELRUN_ASYNC_STACK_H_
#define VELRUN_ASYNC_STACK_H_

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "common/sync.h"
#include "common/types.h"

namespace Test {
namespace Stack {

class StackCollector {
 public:
  virtual ~StackCollector() = default;
  // `addresses` ends with a 0 after `count` entries.
  virtual void Collect(const uintptr_t* addresses, uint32_t count) = 0;
};

class SymbolDatabase {
 public:
  virtual ~SymbolDatabase() = default;
  virtual std::string GetSymbolText(uintptr_t address) = 0;
  virtual std::string GetModuleText(uintptr_t address) = 0;
  // True when new modules were found.
  virtual bool RefreshModules() = 0;
};

class DebugTool {
 public:
  virtual ~DebugTool() = default;
  virtual SymbolDatabase& AsSymbolDatabase() = 0;
  virtual void CaptureStack(uint32_t skip, uint32_t maximum, StackCollector& collector) = 0;
};

}  // namespace Stack
}  // namespace Test

namespace Async {

class Stack : public Common::NonCopyable {
 public:
  virtual uint32_t GetFrameCount() = 0;
  virtual std::string GetFrameText(uint32_t index) = 0;
  virtual std::string GetText() = 0;
  virtual void Annotate(const std::string& text) = 0;  // no effect
  virtual std::shared_ptr<Stack> GetShared() = 0;
  virtual std::shared_ptr<Stack> GetParent() = 0;
  // Captured on a thread that was delivering a completion.
  virtual bool IsDeliveryStack() = 0;
};

class StackService : public Common::NonCopyable {
 public:
  virtual bool IsEnabled() = 0;
  virtual std::shared_ptr<Stack> Capture() = 0;
  virtual Test::Stack::DebugTool* GetDebugTool() = 0;
};

namespace Detail {

class NullStack : public Stack, public std::enable_shared_from_this<NullStack> {
 public:
  uint32_t GetFrameCount() override { return 0; }
  std::string GetFrameText(uint32_t index) override;
  std::string GetText() override;
  void Annotate(const std::string&) override {}
  std::shared_ptr<Stack> GetShared() override { return shared_from_this(); }
  std::shared_ptr<Stack> GetParent() override { return nullptr; }
  bool IsDeliveryStack() override { return false; }
};

// The stack walker: backtrace(3) for the frames, dladdr(3) and the loaded-object list for symbols
// and modules.
class StackWalker : public Test::Stack::DebugTool, public Test::Stack::SymbolDatabase {
 public:
  SymbolDatabase& AsSymbolDatabase() override { return *this; }
  void CaptureStack(uint32_t skip, uint32_t maximum, Test::Stack::StackCollector& collector) override;
  std::string GetSymbolText(uintptr_t address) override;
  std::string GetModuleText(uintptr_t address) override;
  bool RefreshModules() override;

  // For tests: the clock of the refresh throttle.
  void SetClock(std::time_t (*clock)()) { clock_ = clock; }

 private:
  Common::CriticalSection lock_;
  std::map<std::string, uintptr_t> modules_;
  std::time_t last_refresh_ = 0;
  bool refreshed_ = false;
  std::time_t (*clock_)() = nullptr;
};

class StackService : public Async::StackService {
 public:
  StackService();
  ~StackService() override;

  bool IsEnabled() override { return enabled_; }
  std::shared_ptr<Stack> Capture() override;
  Test::Stack::DebugTool* GetDebugTool() override { return &walker_; }

  // Off as made; a debug setting may turn it on before work is submitted.
  void SetEnabled(bool enabled) { enabled_ = enabled; }

  void SetCurrentStack(Stack* stack);
  void ClearCurrentStack() { SetCurrentStack(nullptr); }
  bool HasCurrentStack();
  std::shared_ptr<Stack> GetCurrentStack();
  void EnterDelivery();
  void LeaveDelivery();
  bool IsInDelivery();

 private:
  StackWalker walker_;
  bool enabled_ = false;
  uint32_t current_slot_;
  uint32_t delivery_slot_;
};

}  // namespace Detail
}  // namespace Async

#endif  // VELRUN_ASYNC_STACK_H_
