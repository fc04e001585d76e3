#include "dml/server/core_records.h"

#include "dml/dml_error.h"

namespace Dml {
namespace {
constexpr uint32_t kFileTag = Common::FileTag("dml/server/core_records.cpp");
}  // namespace

void CoreRecordFinder::OnCoreRecord(const std::shared_ptr<CoreRecord>& record) {
  if (!record || (record->config && record->config->role == CoreConfig::kMigrationSource)) return;
  if (!matcher_->Matches(record)) return;
  if (found_) throw MakeError(VELRUN_TAG(1), ErrorCode::kMoreThanOneMatch, Common::Msg::DmlMoreThanOneMatch);
  found_ = record;
}

}  // namespace Dml
