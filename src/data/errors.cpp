#include "data/errors.h"

#include <sqlite3.h>

#include "common/message_catalogue.h"
#include "common/token_replacer.h"

namespace Data {
namespace Errors {
namespace {

using Common::Msg::Id;

const Common::ErrorFieldsKind kTraceLevelErrors{{"TraceLevel", Common::ErrorFieldType::kNumber}};

Id TextOf(ErrorCode code) {
  switch (code) {
    case kErrorCannotConvert: return Common::Msg::DataCannotConvert;
    case kErrorParameterRange: return Common::Msg::DataParameterRange;
    case kErrorCannotExecute: return Common::Msg::DataCannotExecute;
    case kErrorParameterNotFound: return Common::Msg::DataParameterNotFound;
    case kErrorSqliteInternal: return Common::Msg::DataSqliteInternal;
    case kErrorColumnNotFound: return Common::Msg::DataColumnNotFound;
    case kErrorColumnRange: return Common::Msg::DataColumnRange;
    case kErrorFieldRead: return Common::Msg::DataFieldRead;
    case kErrorInvalidConversion: return Common::Msg::DataInvalidConversion;
    case kErrorCannotOpen: return Common::Msg::DataCannotOpen;
    case kErrorConnectionClosed: return Common::Msg::DataConnectionClosed;
    case kErrorCannotPrepare: return Common::Msg::DataCannotPrepare;
    case kErrorCannotClose: return Common::Msg::DataCannotClose;
    case kErrorInvalidGuid: return Common::Msg::DataInvalidGuid;
    case kErrorUsingDatabase: return Common::Msg::DataUsingDatabase;
    case kErrorLogHeld: return Common::Msg::DataLogHeld;
    case kErrorNotFound: break;
  }
  return Common::Msg::DataCommandNotFound;
}

Common::WString Template(ErrorCode code) { return Common::CatalogueText(TextOf(code)); }

Common::WString Decimal(int64_t number) {
  const std::string text = std::to_string(number);
  return Common::WString(text.begin(), text.end());
}

Common::Error WithTraceLevel(Common::LineTag tag, uint32_t code, const Common::WString& text, uint32_t level) {
  return Common::Error::CreateWithFields(tag, code, text, kTraceLevelErrors, {level});
}

}  // namespace

Common::Error SetNotFound(Common::LineTag tag, const std::string& name) {
  return WithTraceLevel(tag, kErrorNotFound,
                        Core::FormatTokens(Common::CatalogueText(Common::Msg::DataSetNotFound), name), 1);
}

Common::Error CommandNotFound(Common::LineTag tag, const std::string& name) {
  return WithTraceLevel(tag, kErrorNotFound,
                        Core::FormatTokens(Common::CatalogueText(Common::Msg::DataCommandNotFound), name), 1);
}

Common::Error ScriptNotImplemented(Common::LineTag tag) {
  return WithTraceLevel(tag, kErrorNotFound, Common::CatalogueText(Common::Msg::DataScriptNotImplemented), 4);
}

Common::Error InvalidGuid(Common::LineTag tag) {
  return WithTraceLevel(tag, kErrorInvalidGuid, Template(kErrorInvalidGuid), 1);
}

Common::Error Plain(Common::LineTag tag, ErrorCode code) {
  return Common::Error::CreateWithText(tag, code, Common::MessageCatalogue::Wide(TextOf(code)));
}

Common::Error WithNumber(Common::LineTag tag, ErrorCode code, int64_t number) {
  return Common::Error::CreateWithText(tag, code, Core::FormatTokens(Template(code), Decimal(number)));
}

Common::Error WithName(Common::LineTag tag, ErrorCode code, const char* name) {
  return Common::Error::CreateWithText(tag, code, Core::FormatTokens(Template(code), name));
}

Common::Error WithStatement(Common::LineTag tag, ErrorCode code, const char* sql, int result) {
  const Common::WString text =
      Core::FormatTokens(Template(code), Common::WidenBytes(sql != nullptr ? sql : ""), Decimal(result));
  return Common::Error::CreateWithText(tag, code, text);
}

Common::Error CannotOpen(Common::LineTag tag, const Common::WString& path, int result) {
  return Common::Error::CreateWithText(tag, kErrorCannotOpen,
                                       Core::FormatTokens(Template(kErrorCannotOpen), path, Decimal(result)));
}

Common::Error UsingDatabase(Common::LineTag tag, const Common::WString& path) {
  return Common::Error::CreateWithText(tag, kErrorUsingDatabase,
                                       Core::FormatTokens(Template(kErrorUsingDatabase), path));
}

Common::Error LogHeld(Common::LineTag tag, const Common::WString& path, int64_t bytes, int64_t limit) {
  return Common::Error::CreateWithText(tag, kErrorLogHeld,
                                       Core::FormatTokens(Template(kErrorLogHeld), path, Decimal(bytes), Decimal(limit)));
}

Common::Error FromSqlite(Common::LineTag tag, sqlite3* handle) {
  return Common::Error::CreateWithAnsiText(tag, static_cast<uint32_t>(sqlite3_extended_errcode(handle)),
                                           sqlite3_errmsg(handle));
}

}  // namespace Errors
}  // namespace Data
