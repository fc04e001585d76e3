// A database decorator that registers scalar SQL functions on every connection it opens (the stores
// register "murmur" and "array_holds_value").
#ifndef VELRUN_DATA_SQLITE_EXTENSIONS_H_
#define VELRUN_DATA_SQLITE_EXTENSIONS_H_

#include <map>
#include <memory>
#include <string>

#include "data/delegating.h"

struct sqlite3_context;
struct sqlite3_value;

namespace Data {
namespace Sqlite {

// An SQLite scalar-function callback.
using ScalarFunction = void (*)(sqlite3_context* context, int count, sqlite3_value** arguments);

class ExtensionsCollection final : public DecoratingDatabase {
 public:
  explicit ExtensionsCollection(std::unique_ptr<Data::Database> target);

  // Adds or replaces a function of `arguments` arguments for connections opened afterwards. Not to
  // be called while connections are being opened.
  void AddFunction(const std::string& name, ScalarFunction function, int arguments = 1);

  // Registers every function on each new connection, in name order. A failed registration is
  // ignored: SQL that calls the function fails when it is prepared.
  class FunctionInserter final : public ConnectionDecorator {
   public:
    std::unique_ptr<Connection> Decorate(std::unique_ptr<Connection> connection) override;
    void Add(const std::string& name, ScalarFunction function, int arguments) {
      functions_[name] = {function, arguments};
    }

   private:
    struct Function {
      ScalarFunction function;
      int arguments;
    };
    std::map<std::string, Function> functions_;
  };

 private:
  FunctionInserter inserter_;
};

}  // namespace Sqlite
}  // namespace Data

#endif  // VELRUN_DATA_SQLITE_EXTENSIONS_H_
