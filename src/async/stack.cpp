#include "async/stack.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/message_catalogue.h"
#include "common/tls.h"

namespace Async {
namespace Detail {
namespace {

constexpr uint32_t kMaxFrames = 255;

std::string Narrow(Common::Msg::Id id) {
  const char* text = Common::MessageCatalogue::Narrow(id);
  return text != nullptr ? text : "";
}

// Stands in for a frame whose address could not be read.
void EmptyFrame() {}

// A captured logical stack.
class StackLogic : public Stack, public std::enable_shared_from_this<StackLogic> {
 public:
  StackLogic(StackService& service, Test::Stack::DebugTool& tool) : tool_(tool) {
    delivery_ = service.IsInDelivery();
    parent_ = service.GetCurrentStack();
    while (delivery_) {
      if (!parent_ || !parent_->IsDeliveryStack()) break;
      ++skipped_;
      parent_ = parent_->GetParent();
    }
    struct Collector : Test::Stack::StackCollector {
      StackLogic& stack;
      explicit Collector(StackLogic& s) : stack(s) {}
      void Collect(const uintptr_t* addresses, uint32_t count) override {
        stack.count_ = std::min(count, kMaxFrames);
        std::copy(addresses, addresses + stack.count_, stack.frames_);
        stack.frames_[stack.count_] = 0;
      }
    } collector(*this);
    tool_.CaptureStack(4, kMaxFrames, collector);
  }

  uint32_t GetFrameCount() override { return count_; }
  std::string GetFrameText(uint32_t index) override {
    if (index >= count_) return Narrow(Common::Msg::AsyncStackFrameOutOfRange);
    return tool_.AsSymbolDatabase().GetSymbolText(frames_[index]);
  }
  std::string GetText() override {
    std::string text;
    for (uint32_t i = 0; i < count_; ++i) text += tool_.AsSymbolDatabase().GetSymbolText(frames_[i]) + "\n";
    if (skipped_ != 0) {
      std::string line = Narrow(Common::Msg::AsyncStackDeliverySkipped);
      const size_t at = line.find("{0}");
      if (at != std::string::npos) line.replace(at, 3, std::to_string(skipped_));
      text += line;
    }
    if (parent_) text += Narrow(Common::Msg::AsyncStackDetachHere) + parent_->GetText();
    return text;
  }
  void Annotate(const std::string&) override {}
  std::shared_ptr<Stack> GetShared() override { return shared_from_this(); }
  std::shared_ptr<Stack> GetParent() override { return parent_; }
  bool IsDeliveryStack() override { return delivery_; }

 private:
  Test::Stack::DebugTool& tool_;
  uint32_t count_ = 0;
  uintptr_t frames_[kMaxFrames + 1] = {};
  bool delivery_ = false;
  uint32_t skipped_ = 0;
  std::shared_ptr<Stack> parent_;
};

}  // namespace

// NullStack

std::string NullStack::GetFrameText(uint32_t) { return Narrow(Common::Msg::AsyncStackNotSupported); }
std::string NullStack::GetText() { return Narrow(Common::Msg::AsyncStackUnwindingNotSupported); }

// StackWalker

void StackWalker::CaptureStack(uint32_t skip, uint32_t maximum, Test::Stack::StackCollector& collector) {
  maximum = std::min<uint32_t>(maximum, 1024);
  std::vector<void*> buffer(maximum + skip + 1);
  const int got = backtrace(buffer.data(), static_cast<int>(buffer.size()));
  const uint32_t first = std::min<uint32_t>(skip + 1, static_cast<uint32_t>(std::max(got, 0)));
  std::vector<uintptr_t> frames;
  for (uint32_t i = first; i < static_cast<uint32_t>(got) && frames.size() < maximum; ++i) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(buffer[i]);
    frames.push_back(address != 0 ? address : reinterpret_cast<uintptr_t>(&EmptyFrame));
  }
  const uint32_t count = static_cast<uint32_t>(frames.size());
  frames.push_back(0);
  collector.Collect(frames.data(), count);
}

std::string StackWalker::GetSymbolText(uintptr_t address) {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(address), &info) != 0 && info.dli_sname != nullptr) return info.dli_sname;
  char text[32];
  std::snprintf(text, sizeof text, "%" PRIu64, static_cast<uint64_t>(address));
  return text;
}

std::string StackWalker::GetModuleText(uintptr_t address) {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(address), &info) != 0 && info.dli_fname != nullptr && *info.dli_fname != 0)
    return info.dli_fname;
  return Narrow(Common::Msg::AsyncModuleNameNotAvailable);
}

bool StackWalker::RefreshModules() {
  Common::CriticalSection::ScopedLock lock(&lock_);
  const std::time_t now = clock_ != nullptr ? clock_() : std::time(nullptr);
  if (refreshed_ && now - last_refresh_ < 30) return false;
  refreshed_ = true;
  last_refresh_ = now;
  const size_t before = modules_.size();
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* modules = static_cast<std::map<std::string, uintptr_t>*>(data);
        modules->emplace(info->dlpi_name != nullptr ? info->dlpi_name : "", info->dlpi_addr);
        return 0;
      },
      &modules_);
  return modules_.size() > before;
}

// StackService

StackService::StackService() : current_slot_(Common::TlsAlloc()), delivery_slot_(Common::TlsAlloc()) {
  if (current_slot_ == Common::kTlsOutOfIndexes || delivery_slot_ == Common::kTlsOutOfIndexes) std::abort();
}

StackService::~StackService() {
  Common::TlsFree(current_slot_);
  Common::TlsFree(delivery_slot_);
}

std::shared_ptr<Stack> StackService::Capture() {
  if (!enabled_) return std::make_shared<NullStack>();
  return std::make_shared<StackLogic>(*this, walker_);
}

void StackService::SetCurrentStack(Stack* stack) { Common::TlsSetValue(current_slot_, stack); }

bool StackService::HasCurrentStack() { return Common::TlsGetValue(current_slot_) != nullptr; }

std::shared_ptr<Stack> StackService::GetCurrentStack() {
  if (!enabled_) return nullptr;
  auto* stack = static_cast<Stack*>(Common::TlsGetValue(current_slot_));
  return stack != nullptr ? stack->GetShared() : nullptr;
}

void StackService::EnterDelivery() { Common::TlsSetValue(delivery_slot_, reinterpret_cast<void*>(1)); }
void StackService::LeaveDelivery() { Common::TlsSetValue(delivery_slot_, nullptr); }
bool StackService::IsInDelivery() { return Common::TlsGetValue(delivery_slot_) != nullptr; }

}  // namespace Detail
}  // namespace Async
