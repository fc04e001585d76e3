#include "network/part_wait.h"

#include <climits>
#include <cstdio>

#include "common/line_tag.h"
#include "common/system_messages.h"
#include "common/trace.h"
#include "common/wait_setting.h"
#include "network/network_error.h"

namespace Network {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("network/part_wait.cpp");

thread_local int t_part_wait = -1;
thread_local bool t_part_expired = false;

}  // namespace

uint32_t FrameWaitMilliseconds() { return Common::ReadBoundWaitSetting(kFrameWaitSetting, kDefaultFrameWaitMs); }

PartWaitScope::PartWaitScope(uint32_t milliseconds) : previous_(t_part_wait) {
  const int bound = milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds);
  if (t_part_wait < 0 || bound < t_part_wait) t_part_wait = bound;
  t_part_expired = false;
}

PartWaitScope::~PartWaitScope() { t_part_wait = previous_; }

int CurrentPartWait() { return t_part_wait; }

void NotePartWaitExpired() { t_part_expired = true; }

bool PartWaitExpired() { return t_part_expired; }

Common::Error PartWaitError(const char* what, uint32_t milliseconds) {
  char text[192];
  std::snprintf(text, sizeof text, "%s the peer began got no byte within %u ms (%s): the link ends.", what,
                milliseconds, kFrameWaitSetting);
  Common::Error error = Common::Error::CreateWithAnsiText(VELRUN_TAG(1), kErrorNetwork, text);
  error.AddWin32CauseAt(VELRUN_TAG(2), Common::Win32::kTimeout);
  Common::TraceError(3, error);
  return error;
}

bool IsPartWaitError(const Common::Error& error) {
  for (Common::Error link = error; link; link = link.GetCause()) {
    if (link.GetLineTag() == VELRUN_TAG(1)) return true;
  }
  return false;
}

}  // namespace Network
