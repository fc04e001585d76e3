#include "dml/server/trace_log_file.h"

#include "common/text.h"

namespace Dml {

TraceLogFile::TraceLogFile(const Common::WString& path)
    : stream_(Common::ToUtf8(path), std::ios::out | std::ios::trunc | std::ios::binary) {}

void TraceLogFile::Write(const std::string& lines) {
  std::lock_guard<std::mutex> lock(mutex_);
  stream_.write(lines.data(), static_cast<std::streamsize>(lines.size()));
  stream_.flush();
}

}  // namespace Dml
