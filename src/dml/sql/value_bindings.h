// The constants of a tuple query: a ValueBindings keeps each value and answers the placeholder that
// stands for it in the SQL text; once the command is prepared, Apply hands every kept value to a
// processor, such as the CommandParametersBinder that binds them to a data-layer command.
//
// A bindings object and a binder are used by one thread, for one query.
#ifndef VELRUN_DML_SQL_VALUE_BINDINGS_H_
#define VELRUN_DML_SQL_VALUE_BINDINGS_H_

#include <cstdint>
#include <vector>

#include "common/types.h"
#include "data/command.h"

namespace Dml {

class ValueBindingsProcessor : public Common::NonCopyable {
 public:
  virtual void BindString(int32_t index, const Common::WString& text) = 0;
  virtual void BindNumber(int32_t index, int64_t value) = 0;
  virtual void BindString(const char* name, const Common::WString& text) = 0;
  virtual void BindNumber(const char* name, int64_t value) = 0;
};

class ValueBindings : public Common::NonCopyable {
 public:
  // The text read as a signed decimal number (an optional sign and the leading digits, 0 without
  // digits), bound as BindNumber binds; a number beyond the 64-bit range is bound as its sign and
  // digits, as BindString binds.
  virtual Common::WString BindNumberText(const Common::WString& text) = 0;
  virtual Common::WString BindNumber(int64_t value) = 0;
  virtual Common::WString BindString(const Common::WString& text) = 0;
  virtual void Apply(ValueBindingsProcessor& processor) = 0;
};

// Named placeholders: numbers "@n0", "@n1", ... and strings "@s0", "@s1", ..., numbered apart in
// binding order. Apply binds by name, every number first, then every string. Values are only added.
class SqliteValueBindings final : public ValueBindings {
 public:
  Common::WString BindNumberText(const Common::WString& text) override;
  Common::WString BindNumber(int64_t value) override;
  Common::WString BindString(const Common::WString& text) override;
  // A name the command does not know throws 0x01290005 and binds nothing more.
  void Apply(ValueBindingsProcessor& processor) override;

  const std::vector<int64_t>& Numbers() const { return numbers_; }
  const std::vector<Common::WString>& Strings() const { return strings_; }

 private:
  std::vector<int64_t> numbers_;
  std::vector<Common::WString> strings_;
};

// Binds strings as wide text and numbers as 64-bit integers, by index or by parameter name, to a
// command that outlives it.
class CommandParametersBinder final : public ValueBindingsProcessor {
 public:
  explicit CommandParametersBinder(Data::Command& command) : command_(command) {}

  void BindString(int32_t index, const Common::WString& text) override { command_.BindWString(index, text); }
  void BindNumber(int32_t index, int64_t value) override { command_.BindInt64(index, value); }
  void BindString(const char* name, const Common::WString& text) override {
    command_.BindWString(command_.ParameterIndex(name), text);
  }
  void BindNumber(const char* name, int64_t value) override {
    command_.BindInt64(command_.ParameterIndex(name), value);
  }

 private:
  Data::Command& command_;
};

// The signed decimal number at the start of `text`, as BindNumberText reads it: leading blanks, an
// optional sign, then digits up to the first other character (a character above U+00FF ends the
// number rather than being read by its low byte); saturated at the 64-bit limits.
int64_t ReadNumberText(const Common::WString& text);
// True when that number lies beyond the 64-bit range; `digits` then holds its digits, after a "-"
// for a negative one.
bool NumberTextOutOfRange(const Common::WString& text, Common::WString& digits);

}  // namespace Dml

#endif  // VELRUN_DML_SQL_VALUE_BINDINGS_H_
