#include "pycommon/console_trace.h"

#include <unistd.h>

#include <atomic>

#include "common/number_format.h"
#include "common/sync.h"
#include "common/text.h"
#include "common/trace.h"
#include "pycommon/error_codes.h"

namespace PyBind {
namespace {

constexpr char kModuleWord[] = "velrun";

// Single bytes, read on every trace call; a change shows at the next call of another thread.
std::atomic<uint8_t> g_console_trace{0};
std::atomic<uint8_t> g_system_trace_mode{0};

}  // namespace

bool IsConsoleTraceEnabled() { return g_console_trace.load(std::memory_order_relaxed) != 0; }
void SetConsoleTraceEnabled(bool on) { g_console_trace.store(on ? 1 : 0, std::memory_order_relaxed); }
bool IsSystemTraceMode() { return g_system_trace_mode.load(std::memory_order_relaxed) != 0; }
void SetSystemTraceMode(bool on) { g_system_trace_mode.store(on ? 1 : 0, std::memory_order_relaxed); }

std::string FormatDecimal64(uint64_t value) { return Common::DecimalText(value); }

std::string IndentTraceContinuation(const std::string& text) {
  std::string out = text;
  for (size_t at = out.find('\n'); at != std::string::npos; at = out.find('\n', at + 3))
    out.replace(at, 1, "\n# ");
  return out;
}

std::string ToConsoleText(std::FILE* stream, const Common::WString& text) {
  // The console code page is UTF-8 on this platform, so a terminal and a file get the same bytes.
  (void)stream;
  return Common::ToUtf8(text);
}

void TraceWriteConsoleLine(Common::LineTag tag, const std::string& text) {
  if (!IsConsoleTraceEnabled()) return;
  const std::string tag_text = Common::HexText(tag);
  const std::string tid = FormatDecimal64(Common::CurrentThreadId());
  const std::string pid = FormatDecimal64(static_cast<uint64_t>(getpid()));
  std::fprintf(stderr, "# %s:tag=%s,tid=%s,pid=%s: %s\n", kModuleWord, tag_text.c_str(), tid.c_str(), pid.c_str(),
               IndentTraceContinuation(text).c_str());
}

void TraceInfo(Common::LineTag tag, const std::string& text) {
  if (!IsSystemTraceMode()) {
    TraceWriteConsoleLine(tag, text);
    return;
  }
  if (IsConsoleTraceEnabled()) Common::TraceMessage(Common::kTraceInformation, 0, 0, Common::WidenBytes(text).c_str());
}

void TraceError(Common::LineTag tag, const std::string& text, const Common::Error& error) {
  if (IsSystemTraceMode()) {
    Common::Error traced = Common::Error::CreateWithAnsiText(tag, kErrorInternal, text.c_str());
    traced.SetCause(error);
    Common::TraceError(Common::kTraceError, traced);
    return;
  }
  if (!IsConsoleTraceEnabled()) return;
  TraceWriteConsoleLine(tag, text + ": " + ToConsoleText(stderr, Common::Error::ToText(error)));
}

void TraceErrorUntagged(const Common::Error& error) {
  if (IsSystemTraceMode()) {
    Common::TraceError(Common::kTraceError, error);
    return;
  }
  const std::string text = IndentTraceContinuation(ToConsoleText(stderr, Common::Error::ToText(error)));
  std::fprintf(stderr, "# %s: %s\n", kModuleWord, text.c_str());
}

}  // namespace PyBind
