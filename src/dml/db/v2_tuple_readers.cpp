#include "dml/db/v2_tuple_readers.h"

#include <string>

#include "common/message_catalogue.h"
#include "common/text.h"
#include "common/trace.h"
#include "dml/dml_error.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/db/v2_tuple_readers.cpp");

constexpr int32_t kDebugTraceLevel = 1;

}  // namespace

Common::Error MakeUnknownPredicateError(int32_t id) {
  return MakeError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::DmlPredicateIdNotFound,
                   Common::WidenBytes(std::to_string(id)));
}

Common::Error MakeUnknownSubjectError(int32_t id) {
  return MakeError(VELRUN_TAG(2), ErrorCode::kGeneral, Common::Msg::DmlSubjectIdNotFound,
                   Common::WidenBytes(std::to_string(id)));
}

Common::Error MakePredicateLoadError(const std::string& predicate, const Common::Error& cause) {
  Common::Error error = MakeError(VELRUN_TAG(3), ErrorCode::kGeneral, Common::Msg::DmlPredicateLoadFailed,
                                  Common::FromUtf8(predicate));
  error.SetCause(cause);
  return error;
}

void RecordInterpreter::OnRecord(const Data::Record& record) {
  int32_t predicate_id = record.Int32(1);
  const Por::Flat::CompliedPredicate* predicate = registry_.FindPredicateById(predicate_id);
  if (predicate == nullptr) {
    Common::TraceError(kDebugTraceLevel, MakeUnknownPredicateError(predicate_id));
    return;
  }
  int32_t subject_id = record.Int32(0);
  if (subject_id != subject_id_ || subject_id == 0) {
    const Common::Guid* subject = registry_.FindSubjectById(subject_id);
    if (subject == nullptr) {
      Common::TraceError(kDebugTraceLevel, MakeUnknownSubjectError(subject_id));
      return;
    }
    subject_id_ = subject_id;
    subject_ = *subject;
  }
  int type = record.Int32(3);
  std::pair<const uint8_t*, size_t> value = record.BlobData(2);
  Por::Flat::SimpleTuple tuple(subject_, *predicate, type, value.first, value.second);
  processor_.Process(tuple);
  ++rows_;
  if (rows_ % 100 == 0) stats_.RowsRead(rows_);
}

}  // namespace Dml
