#include "dml/server/core_dispatcher_log.h"

#include "common/value_text.h"
#include "dml/server/trace_file_name.h"
#include "dml/server/trace_log_file.h"
#include "dml/server/trace_switches.h"
#include "por/util/unit_to_text.h"

namespace Dml {

std::string PatternText(const std::shared_ptr<const Por::View::Unit>& pattern) {
  if (pattern == nullptr) return "Null pattern";
  return Common::WStringToNarrow(Por::Util::UnitToText(*pattern));
}

FileCoreDispatcherLogger::FileCoreDispatcherLogger(const Common::WString& path)
    : file_(std::make_unique<TraceLogFile>(path)) {}

FileCoreDispatcherLogger::~FileCoreDispatcherLogger() = default;

void FileCoreDispatcherLogger::LogUnit(std::string_view operation, const Por::View::Unit& unit) {
  file_->Write(std::string(operation) + "\nUnit:\t" + Common::WStringToNarrow(Por::Util::UnitToText(unit)) + "\n");
}

void FileCoreDispatcherLogger::LogViewSpec(std::string_view operation, const ViewSpec& specification) {
  file_->Write(std::string(operation) + "\nViewSpec:\t" + PatternText(specification.pattern) + "\n");
}

void FileCoreDispatcherLogger::LogIndex(std::string_view operation, uint32_t index) {
  file_->Write(std::string(operation) + " (index=" + std::to_string(index) + ")\n");
}

void FileCoreDispatcherLogger::LogCore(std::string_view operation, const std::shared_ptr<CoreRecord>& record) {
  if (record == nullptr) {
    file_->Write(std::string(operation) + " (Null core)\n");
    return;
  }
  // "ID: <id>\n" and the pattern of each identification, each followed by a line break.
  Common::WString core = u"ID: " + Common::WidenBytes(std::to_string(record->id)) + u"\n";
  if (record->config != nullptr) {
    for (const std::shared_ptr<ObjectIdentification>& identification : record->config->identifications) {
      if (identification == nullptr) continue;
      const std::shared_ptr<const Por::View::Unit>& pattern = identification->view.pattern;
      core += pattern != nullptr ? Por::Util::UnitToText(*pattern) : Common::WString(u"Null pattern");
      core += u'\n';
    }
  }
  file_->Write(std::string(operation) + " (" + Common::WStringToNarrow(core) + ")\n");
}

void FileCoreDispatcherLogger::LogDuration(std::string_view operation, const int64_t& milliseconds) {
  file_->Write(std::string(operation) + " (" + std::to_string(milliseconds) + "ms)\n");
}

void FileCoreDispatcherLogger::Log(std::string_view operation) { file_->Write(std::string(operation) + "\n"); }

std::shared_ptr<CoreDispatcherLogger> MakeCoreDispatcherLogger(const Common::DateTime& local_time) {
  if (!IsCoreDispatcherTraceOn()) return std::make_shared<NullCoreDispatcherLogger>();
  return std::make_shared<FileCoreDispatcherLogger>(
      MakeUniqueTraceFileName(u"core_dispatcher", u".log", u"", local_time));
}

std::shared_ptr<CoreDispatcherLogger> MakeCoreDispatcherLogger() {
  return MakeCoreDispatcherLogger(Common::DateTime::NowLocal());
}

}  // namespace Dml
