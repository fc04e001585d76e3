// The SQLite command and record: how each value type is stored in a column, how rows are read back
// with strict checks of the storage class, and how a column's declared type gives its FieldKind.
#ifndef VELRUN_DATA_SQLITE_COMMAND_H_
#define VELRUN_DATA_SQLITE_COMMAND_H_

#include <memory>
#include <string>

#include "data/command.h"
#include "data/sqlite/facade.h"

struct sqlite3_value;

namespace Data {

// A prepared statement with the facade that keeps its handle open. Execute and Read complete the
// handler before they return and return no job.
class SqliteCommand final : public Command {
 public:
  SqliteCommand(std::unique_ptr<Sqlite::Statement> statement, std::shared_ptr<Sqlite::SqliteFacade> facade,
                std::string sql);
  // Finalizes the statement, then lets go of the facade.
  ~SqliteCommand() override;

  void BindInt32(int index, int32_t value) override;
  void BindInt64(int index, int64_t value) override;
  void BindBool(int index, bool value) override;
  void BindDouble(int index, double value) override;
  // 0x01290002 when the time has no text (an invalid value).
  void BindTime(int index, const Common::DateTime& value) override;
  void BindText(int index, const char* text, size_t size) override;
  void BindWString(int index, const Common::WString& text) override;
  void BindString(int index, const std::string& text) override;
  void BindGuid(int index, const Common::GuidTemplate& guid) override;
  void BindBlob(int index, const std::vector<uint8_t>& bytes) override;
  void BindBlobData(int index, const void* data, size_t size) override;
  int ParameterIndex(const char* name) override;
  const char* ParameterName(int index) override;
  int ParameterCount() override;
  void BindNull(int index) override;
  int ClearBindings() override;

  // A failed step is reported through the handler, and the statement is reset all the same.
  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override;
  Common::Error ExecuteNow() override;
  // A failed step or a Common::Error from OnRecord ends the Read; rows before stay delivered.
  std::shared_ptr<Async::Job> Read(RecordHandler& records, Async::ActionHandler& handler) override;
  int Reset() override;
  int64_t ChangedRows() const override { return changed_rows_; }

  const std::string& Sql() const { return sql_; }

 private:
  std::shared_ptr<Sqlite::SqliteFacade> facade_;
  std::unique_ptr<Sqlite::Statement> statement_;
  const std::string sql_;
  int64_t changed_rows_ = 0;
};

// A view of the current row of a statement, made on the stack for each row.
class SqliteRecord final : public Record {
 public:
  explicit SqliteRecord(sqlite3_stmt* statement);
  // `column_count` is the statement's, read once per Read.
  SqliteRecord(sqlite3_stmt* statement, int column_count) : statement_(statement), column_count_(column_count) {}

  int32_t Int32(int column) const override;
  int64_t Int64(int column) const override;
  bool Bool(int column) const override;
  double Double(int column) const override;
  // 0x01290009 as well when the text does not parse under the thread's locale.
  Common::DateTime Time(int column) const override;
  Common::WString WString(int column) const override;
  std::string String(int column) const override;
  Common::GuidTemplate Guid(int column) const override;
  std::vector<uint8_t> Blob(int column) const override;
  std::pair<const uint8_t*, size_t> BlobData(int column) const override;
  bool IsNull(int column) const override;
  int ColumnCount() const override;
  std::string ColumnName(int column) const override;
  Data::FieldKind FieldKind(int column) const override;
  int ColumnIndex(const char* name) const override;

 private:
  // The column's value after the index check.
  sqlite3_value* ValueOf(int column) const;
  // The same; throws 0x01290009 unless the value's storage class is `type`.
  sqlite3_value* ValueOf(int column, int type) const;

  sqlite3_stmt* statement_;
  const int column_count_;
};

namespace Sqlite {

// The kind of a value of storage class `type` (1 INTEGER ... 5 NULL) in a column declared
// `declared` (null for an expression).
FieldKind FieldKindOf(int type, const char* declared);

// The 36-character GUID text: hex digits of either case, dashes at 8, 13, 18 and 23, nothing
// more. Throws 0x01290010.
Common::GuidTemplate ParseGuidText(const char* text, size_t size);

}  // namespace Sqlite
}  // namespace Data

#endif  // VELRUN_DATA_SQLITE_COMMAND_H_
