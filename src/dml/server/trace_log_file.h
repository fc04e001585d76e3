// A Dml trace file: narrow text written in whole entries, each under the file's own lock and
// flushed at once, so that lines from several threads never mix. A file that cannot be created
// loses its entries silently.
#ifndef VELRUN_DML_SERVER_TRACE_LOG_FILE_H_
#define VELRUN_DML_SERVER_TRACE_LOG_FILE_H_

#include <fstream>
#include <mutex>
#include <string>

#include "common/types.h"

namespace Dml {

class TraceLogFile {
 public:
  // Creates or truncates the file; the name is written as UTF-8.
  explicit TraceLogFile(const Common::WString& path);
  TraceLogFile(const TraceLogFile&) = delete;
  TraceLogFile& operator=(const TraceLogFile&) = delete;

  // `lines` ends in a line break; one call's text is never split by another's.
  void Write(const std::string& lines);

 private:
  std::mutex mutex_;
  std::ofstream stream_;
};

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_TRACE_LOG_FILE_H_
