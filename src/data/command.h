// Prepared commands and the rows they read: the parameter side of a statement, the command that
// runs it, the record that shows one result row, and the receiver of rows.
//
// Parameter indexes are 1-based, column indexes 0-based. Binders and getters throw Common::Error of
// the data layer (data/errors.h); Execute and Read report every failure of the statement through
// their handler and never throw for it. A command and its records belong to one thread at a time.
#ifndef VELRUN_DATA_COMMAND_H_
#define VELRUN_DATA_COMMAND_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "async/action.h"
#include "system/date_time.h"
#include "common/guid.h"
#include "common/types.h"

namespace Data {

// The kind of a result column, from its declared SQL type and the class of its value.
enum class FieldKind : int32_t {
  Int32 = 0,
  Int64 = 1,
  Double = 2,
  String = 3,
  Bool = 4,
  Time = 5,
  Guid = 6,
  Blob = 7,
  Unknown = 8,
};

// The parameters of a prepared statement. Every binder replaces the value bound before; values
// stay bound across executions until replaced or cleared.
class Parametrized : public Common::NonCopyable {
 public:
  virtual void BindInt32(int index, int32_t value) = 0;
  virtual void BindInt64(int index, int64_t value) = 0;
  // Stored as the integer 1 or 0.
  virtual void BindBool(int index, bool value) = 0;
  virtual void BindDouble(int index, double value) = 0;
  // Stored as the date-blank-time text of the thread's locale.
  virtual void BindTime(int index, const Common::DateTime& value) = 0;
  // `size` bytes of UTF-8, copied.
  virtual void BindText(int index, const char* text, size_t size) = 0;
  // Stored as UTF-8.
  virtual void BindWString(int index, const Common::WString& text) = 0;
  // Stored unchanged, up to its first zero byte.
  virtual void BindString(int index, const std::string& text) = 0;
  // Stored as the 36-character upper-case text without braces.
  virtual void BindGuid(int index, const Common::GuidTemplate& guid) = 0;
  // An empty vector (or a count of 0) binds an empty blob, never NULL.
  virtual void BindBlob(int index, const std::vector<uint8_t>& bytes) = 0;
  virtual void BindBlobData(int index, const void* data, size_t size) = 0;
  // The index of a name exactly as the SQL text writes it, prefix included ("@n0"). Throws
  // 0x01290005 for an unknown name.
  virtual int ParameterIndex(const char* name) = 0;
  // The name of a parameter, owned by the command. Throws 0x01290003 for an unnamed index.
  virtual const char* ParameterName(int index) = 0;
  // The largest parameter index.
  virtual int ParameterCount() = 0;
  virtual void BindNull(int index) = 0;
  // Every parameter back to NULL; the library's status (0 on success).
  virtual int ClearBindings() = 0;
};

class Record;

// Receives the rows of a Read. A Common::Error thrown by OnRecord ends the Read and becomes its
// result; other exceptions pass through Read unchanged.
class RecordHandler : public Common::NonCopyable {
 public:
  virtual void OnRecord(const Record& record) = 0;
};

class Command : public Parametrized {
 public:
  // Runs the statement once to its first result (rows are not delivered) and resets it.
  virtual std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) = 0;
  // The same within the call: the statement's result, with which Execute completes its handler.
  virtual Common::Error ExecuteNow() = 0;
  // Runs the statement and hands every result row to `records`, then resets it.
  virtual std::shared_ptr<Async::Job> Read(RecordHandler& records, Async::ActionHandler& handler) = 0;
  // Back to the start; bindings stay. The library's status.
  virtual int Reset() = 0;
  // The rows the last Execute inserted, updated or deleted: 0 when it failed, read only or did not run.
  virtual int64_t ChangedRows() const = 0;
};

// The current row of a running Read, valid only during the OnRecord call that receives it. Typed
// getters check the storage class of the value and never convert: another class (NULL included)
// throws 0x01290009; a column index not below ColumnCount throws 0x01290008.
class Record : public Common::NonCopyable {
 public:
  virtual int32_t Int32(int column) const = 0;
  virtual int64_t Int64(int column) const = 0;
  virtual bool Bool(int column) const = 0;
  virtual double Double(int column) const = 0;
  virtual Common::DateTime Time(int column) const = 0;
  // Throws 0x0129000A for text that is not UTF-8.
  virtual Common::WString WString(int column) const = 0;
  virtual std::string String(int column) const = 0;
  // Throws 0x01290010 for a malformed text.
  virtual Common::GuidTemplate Guid(int column) const = 0;
  // Any class: the value's bytes (a number as its text, NULL as nothing).
  virtual std::vector<uint8_t> Blob(int column) const = 0;
  // The bytes without copying, valid until the statement moves on.
  virtual std::pair<const uint8_t*, size_t> BlobData(int column) const = 0;
  virtual bool IsNull(int column) const = 0;
  virtual int ColumnCount() const = 0;
  virtual std::string ColumnName(int column) const = 0;
  virtual Data::FieldKind FieldKind(int column) const = 0;
  // The first column with exactly this name (case-sensitive). Throws 0x01290007 when none.
  virtual int ColumnIndex(const char* name) const = 0;
};

// Binds by parameter name: each setter looks the name up and binds at its index. Holds a
// reference to the command, which must outlive it.
class NamedParameters {
 public:
  explicit NamedParameters(Parametrized& command) : command_(command) {}

  NamedParameters& SetInt32(const char* name, int32_t value) {
    command_.BindInt32(command_.ParameterIndex(name), value);
    return *this;
  }
  NamedParameters& SetInt64(const char* name, int64_t value) {
    command_.BindInt64(command_.ParameterIndex(name), value);
    return *this;
  }
  NamedParameters& SetWString(const char* name, const Common::WString& text) {
    command_.BindWString(command_.ParameterIndex(name), text);
    return *this;
  }
  NamedParameters& SetString(const char* name, const std::string& text) {
    command_.BindString(command_.ParameterIndex(name), text);
    return *this;
  }
  NamedParameters& SetGuid(const char* name, const Common::GuidTemplate& guid) {
    command_.BindGuid(command_.ParameterIndex(name), guid);
    return *this;
  }
  NamedParameters& SetBlob(const char* name, const std::vector<uint8_t>& bytes) {
    command_.BindBlob(command_.ParameterIndex(name), bytes);
    return *this;
  }
  NamedParameters& SetBlobData(const char* name, const void* data, size_t size) {
    command_.BindBlobData(command_.ParameterIndex(name), data, size);
    return *this;
  }
  NamedParameters& SetText(const char* name, const char* text, size_t size) {
    command_.BindText(command_.ParameterIndex(name), text, size);
    return *this;
  }

 private:
  Parametrized& command_;
};

}  // namespace Data

#endif  // VELRUN_DATA_COMMAND_H_
