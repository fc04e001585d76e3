#include "data/sqlite/command.h"

#include <sqlite3.h>

#include <cstring>

#include "async/errors.h"
#include "async/start_cancellation.h"
#include "common/text.h"
#include "common/utf8.h"
#include "system/time_format.h"
#include "data/errors.h"

namespace Data {
namespace {
constexpr uint32_t kFileTag = Common::FileTag("data/sqlite/command.cpp");
constexpr uint32_t kRowsBetweenCancelChecks = 64;

// 0 passes; SQLITE_RANGE is a bad index, anything else an internal failure.
void CheckBind(int result, int index, Common::LineTag range_tag, Common::LineTag internal_tag) {
  if (result == SQLITE_OK) return;
  if (result == SQLITE_RANGE) throw Errors::WithNumber(range_tag, kErrorParameterRange, index);
  throw Errors::WithNumber(internal_tag, kErrorSqliteInternal, result);
}

std::unique_ptr<Common::TimeFormatWin> LocaleTimeFormat() {
  return Common::TimeFormatWin::Construct(0, Common::TimeFormatWin::kDateAndTime);
}

// Resets the statement when a Read ends, however it ends.
class ResetOnExit {
 public:
  explicit ResetOnExit(Sqlite::Statement& statement) : statement_(statement) {}
  ~ResetOnExit() { statement_.Reset(); }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  Sqlite::Statement& statement_;
};

// UTF-8 that SQLite stores whole: a lone surrogate has no UTF-8 form, so such a text is refused,
// never mangled. A NUL is kept: the text is bound with its length (first-schema value rows hold some).
std::string StorableUtf8(const Common::WString& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t u = text[i];
    if (u >= 0xD800 && u <= 0xDFFF) {
      const uint32_t low = i + 1 < text.size() ? text[i + 1] : 0;
      if (u > 0xDBFF || low < 0xDC00 || low > 0xDFFF) throw Errors::Plain(VELRUN_TAG(43), kErrorCannotConvert);
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    Common::AppendUtf8(out, u);
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// ---- SqliteCommand ----

SqliteCommand::SqliteCommand(std::unique_ptr<Sqlite::Statement> statement,
                             std::shared_ptr<Sqlite::SqliteFacade> facade, std::string sql)
    : facade_(std::move(facade)), statement_(std::move(statement)), sql_(std::move(sql)) {}

SqliteCommand::~SqliteCommand() {
  statement_.reset();
  facade_.reset();
}

void SqliteCommand::BindInt32(int index, int32_t value) {
  CheckBind(sqlite3_bind_int(statement_->Get(), index, value), index, VELRUN_TAG(1), VELRUN_TAG(2));
}

void SqliteCommand::BindInt64(int index, int64_t value) {
  CheckBind(sqlite3_bind_int64(statement_->Get(), index, value), index, VELRUN_TAG(3), VELRUN_TAG(4));
}

void SqliteCommand::BindBool(int index, bool value) {
  CheckBind(sqlite3_bind_int(statement_->Get(), index, value ? 1 : 0), index, VELRUN_TAG(5), VELRUN_TAG(6));
}

void SqliteCommand::BindDouble(int index, double value) {
  CheckBind(sqlite3_bind_double(statement_->Get(), index, value), index, VELRUN_TAG(7), VELRUN_TAG(8));
}

void SqliteCommand::BindTime(int index, const Common::DateTime& value) {
  Common::WString text;
  if (!value.IsValid() || LocaleTimeFormat()->Format(value, text) <= 0)
    throw Errors::Plain(VELRUN_TAG(9), kErrorCannotConvert);
  const std::string utf8 = Common::ToUtf8(text);
  CheckBind(sqlite3_bind_text(statement_->Get(), index, utf8.c_str(), -1, SQLITE_TRANSIENT), index, VELRUN_TAG(10),
            VELRUN_TAG(11));
}

void SqliteCommand::BindText(int index, const char* text, size_t size) {
  // A null pointer would bind NULL; a text of no bytes is the empty text.
  CheckBind(sqlite3_bind_text64(statement_->Get(), index, text != nullptr ? text : "", size, SQLITE_TRANSIENT,
                                SQLITE_UTF8),
            index, VELRUN_TAG(12), VELRUN_TAG(13));
}

void SqliteCommand::BindWString(int index, const Common::WString& text) {
  const std::string utf8 = StorableUtf8(text);
  CheckBind(sqlite3_bind_text64(statement_->Get(), index, utf8.data(), utf8.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
            index, VELRUN_TAG(14), VELRUN_TAG(15));
}

void SqliteCommand::BindString(int index, const std::string& text) {
  // Read back, the text would end at its first NUL.
  if (text.find('\0') != std::string::npos) throw Errors::Plain(VELRUN_TAG(44), kErrorCannotConvert);
  CheckBind(sqlite3_bind_text64(statement_->Get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
            index, VELRUN_TAG(16), VELRUN_TAG(17));
}

void SqliteCommand::BindGuid(int index, const Common::GuidTemplate& guid) {
  char text[Common::GuidTemplate::kTextLength + 1];
  Common::GuidTemplate::Format(text, guid);
  CheckBind(sqlite3_bind_text(statement_->Get(), index, text, -1, SQLITE_TRANSIENT), index, VELRUN_TAG(18),
            VELRUN_TAG(19));
}

void SqliteCommand::BindBlob(int index, const std::vector<uint8_t>& bytes) {
  BindBlobData(index, bytes.empty() ? nullptr : bytes.data(), bytes.size());
}

void SqliteCommand::BindBlobData(int index, const void* data, size_t size) {
  const int result = size != 0 ? sqlite3_bind_blob64(statement_->Get(), index, data, size, SQLITE_TRANSIENT)
                               : sqlite3_bind_zeroblob(statement_->Get(), index, 0);
  CheckBind(result, index, VELRUN_TAG(20), VELRUN_TAG(21));
}

int SqliteCommand::ParameterIndex(const char* name) {
  const int index = sqlite3_bind_parameter_index(statement_->Get(), name);
  if (index == 0) throw Errors::WithName(VELRUN_TAG(22), kErrorParameterNotFound, name);
  return index;
}

const char* SqliteCommand::ParameterName(int index) {
  const char* name = sqlite3_bind_parameter_name(statement_->Get(), index);
  if (name == nullptr) throw Errors::WithNumber(VELRUN_TAG(23), kErrorParameterRange, index);
  return name;
}

int SqliteCommand::ParameterCount() { return sqlite3_bind_parameter_count(statement_->Get()); }

void SqliteCommand::BindNull(int index) {
  CheckBind(sqlite3_bind_null(statement_->Get(), index), index, VELRUN_TAG(24), VELRUN_TAG(25));
}

int SqliteCommand::ClearBindings() { return sqlite3_clear_bindings(statement_->Get()); }

std::shared_ptr<Async::Job> SqliteCommand::Execute(Async::ActionHandler& handler) {
  return Async::CompleteWithResult(ExecuteNow(), handler);
}

Common::Error SqliteCommand::ExecuteNow() {
  Common::Error error = statement_->Step();
  changed_rows_ = !error && sqlite3_stmt_readonly(statement_->Get()) == 0 ? sqlite3_changes64(facade_->Handle()) : 0;
  // Reset after a failure too, so that a failed statement holds no lock until its next use.
  statement_->Reset();
  return error;
}

std::shared_ptr<Async::Job> SqliteCommand::Read(RecordHandler& records, Async::ActionHandler& handler) {
  Common::Error error;
  {
    ResetOnExit reset(*statement_);
    const int columns = sqlite3_column_count(statement_->Get());
    try {
      int code;
      uint32_t rows = 0;
      while ((code = statement_->StepCode()) == SQLITE_ROW) {
        SqliteRecord record(statement_->Get(), columns);
        records.OnRecord(record);
        // The read runs whole inside its start: a cancel of the request reaches it here.
        if (++rows % kRowsBetweenCancelChecks == 0 && Async::IsStartCancelled()) {
          error = Async::MakeCancelledError(VELRUN_TAG(50));
          break;
        }
      }
      if (error.IsEmpty() && !Sqlite::Statement::Succeeded(code)) error = statement_->Failure();
    } catch (const Common::Error& thrown) {
      error = thrown;
    }
  }
  return Async::CompleteWithResult(std::move(error), handler);
}

int SqliteCommand::Reset() { return statement_->Reset(); }

// ---- SqliteRecord ----

SqliteRecord::SqliteRecord(sqlite3_stmt* statement)
    : statement_(statement), column_count_(sqlite3_column_count(statement)) {}

sqlite3_value* SqliteRecord::ValueOf(int column) const {
  if (static_cast<unsigned>(column) >= static_cast<unsigned>(column_count_))
    throw Errors::WithNumber(VELRUN_TAG(30), kErrorColumnRange, static_cast<unsigned>(column));
  // The row's own value, read on this connection's thread only.
  return sqlite3_column_value(statement_, column);
}

sqlite3_value* SqliteRecord::ValueOf(int column, int type) const {
  sqlite3_value* value = ValueOf(column);
  if (sqlite3_value_type(value) != type)
    throw Errors::WithNumber(VELRUN_TAG(31), kErrorFieldRead, static_cast<unsigned>(column));
  return value;
}

int32_t SqliteRecord::Int32(int column) const { return sqlite3_value_int(ValueOf(column, SQLITE_INTEGER)); }

int64_t SqliteRecord::Int64(int column) const { return sqlite3_value_int64(ValueOf(column, SQLITE_INTEGER)); }

bool SqliteRecord::Bool(int column) const { return Int32(column) != 0; }

double SqliteRecord::Double(int column) const { return sqlite3_value_double(ValueOf(column, SQLITE_FLOAT)); }

Common::DateTime SqliteRecord::Time(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(ValueOf(column, SQLITE_TEXT)));
  Common::DateTime value;
  if (LocaleTimeFormat()->Parse(Common::WidenBytes(text != nullptr ? text : ""), value) != 0)
    throw Errors::WithNumber(VELRUN_TAG(32), kErrorFieldRead, static_cast<unsigned>(column));
  return value;
}

Common::WString SqliteRecord::WString(int column) const {
  sqlite3_value* value = ValueOf(column, SQLITE_TEXT);
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  const int size = sqlite3_value_bytes(value);
  Common::WString out;
  if (!Common::Utf8ToUtf16(out, text, static_cast<size_t>(size)))
    throw Errors::Plain(VELRUN_TAG(33), kErrorInvalidConversion);
  return out;
}

std::string SqliteRecord::String(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(ValueOf(column, SQLITE_TEXT)));
  return text != nullptr ? std::string(text) : std::string();
}

Common::GuidTemplate SqliteRecord::Guid(int column) const {
  sqlite3_value* value = ValueOf(column, SQLITE_TEXT);
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return Sqlite::ParseGuidText(text, static_cast<size_t>(sqlite3_value_bytes(value)));
}

std::vector<uint8_t> SqliteRecord::Blob(int column) const {
  const std::pair<const uint8_t*, size_t> data = BlobData(column);
  return data.first != nullptr ? std::vector<uint8_t>(data.first, data.first + data.second) : std::vector<uint8_t>();
}

std::pair<const uint8_t*, size_t> SqliteRecord::BlobData(int column) const {
  sqlite3_value* value = ValueOf(column);
  // The pointer first, then the count, as SQLite asks: a number is converted to its text.
  const auto* data = static_cast<const uint8_t*>(sqlite3_value_blob(value));
  const int size = sqlite3_value_bytes(value);
  return {data, data != nullptr ? static_cast<size_t>(size) : 0};
}

bool SqliteRecord::IsNull(int column) const { return sqlite3_value_type(ValueOf(column)) == SQLITE_NULL; }

int SqliteRecord::ColumnCount() const { return column_count_; }

std::string SqliteRecord::ColumnName(int column) const {
  ValueOf(column);
  const char* name = sqlite3_column_name(statement_, column);
  return name != nullptr ? std::string(name) : std::string();
}

Data::FieldKind SqliteRecord::FieldKind(int column) const {
  const int type = sqlite3_value_type(ValueOf(column));
  return Sqlite::FieldKindOf(type, sqlite3_column_decltype(statement_, column));
}

int SqliteRecord::ColumnIndex(const char* name) const {
  for (int column = 0; column < column_count_; ++column) {
    const char* column_name = sqlite3_column_name(statement_, column);
    if (column_name != nullptr && std::strcmp(column_name, name) == 0) return column;
  }
  throw Errors::WithName(VELRUN_TAG(34), kErrorColumnNotFound, name);
}

namespace Sqlite {

FieldKind FieldKindOf(int type, const char* declared) {
  struct Entry {
    const char* type;
    FieldKind kind;
  };
  static const Entry kInteger[] = {{"TINYINT", FieldKind::Int32}, {"INT", FieldKind::Int32},
                                   {"SMALLINT", FieldKind::Int32}, {"INTEGER", FieldKind::Int64},
                                   {"BIGINT", FieldKind::Int64},   {"BIT", FieldKind::Bool},
                                   {"BOOL", FieldKind::Bool}};
  static const Entry kReal[] = {{"DOUBLE PRECISION", FieldKind::Double}, {"DOUBLE", FieldKind::Double},
                                {"FLOAT", FieldKind::Double}, {"REAL", FieldKind::Double}};
  static const Entry kText[] = {{"VARCHAR", FieldKind::String}, {"NVARCHAR", FieldKind::String},
                                {"CHAR", FieldKind::String},    {"NCHAR", FieldKind::String},
                                {"TEXT", FieldKind::String},    {"NTEXT", FieldKind::String},
                                {"STRING", FieldKind::String},  {"GUID", FieldKind::Guid},
                                {"UNIQUEIDENTIFIER", FieldKind::Guid}, {"TIME", FieldKind::Time},
                                {"DATE", FieldKind::Time},      {"SMALLDATE", FieldKind::Time}};
  static const Entry kBlob[] = {{"BLOB", FieldKind::Blob}, {"BINARY", FieldKind::Blob},
                                {"VARBINARY", FieldKind::Blob}, {"IMAGE", FieldKind::Blob}};
  if (declared == nullptr) return FieldKind::Unknown;
  std::string upper(declared);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');

  const Entry* begin = nullptr;
  size_t count = 0;
  switch (type) {
    case SQLITE_INTEGER: begin = kInteger, count = std::size(kInteger); break;
    case SQLITE_FLOAT: begin = kReal, count = std::size(kReal); break;
    case SQLITE_TEXT:
      if (upper.find("VARCHAR") != std::string::npos) return FieldKind::String;
      begin = kText, count = std::size(kText);
      break;
    case SQLITE_BLOB: begin = kBlob, count = std::size(kBlob); break;
    default: return FieldKind::Unknown;
  }
  for (size_t i = 0; i < count; ++i)
    if (upper == begin[i].type) return begin[i].kind;
  return FieldKind::Unknown;
}

Common::GuidTemplate ParseGuidText(const char* text, size_t size) {
  if (text == nullptr || size != Common::GuidTemplate::kTextLength) throw Errors::InvalidGuid(VELRUN_TAG(40));
  // Digits at 0-7, 9-12, 14-17, 19-22 and 24-35, dashes between.
  for (size_t i = 0; i < Common::GuidTemplate::kTextLength; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') throw Errors::InvalidGuid(VELRUN_TAG(45));
    } else if (HexValue(text[i]) < 0) {
      throw Errors::InvalidGuid(VELRUN_TAG(41));
    }
  }
  // Reads the 36 characters checked, nothing after them.
  Common::GuidTemplate guid;
  Common::GuidTemplate::Parse(guid, text);
  return guid;
}

}  // namespace Sqlite
}  // namespace Data
