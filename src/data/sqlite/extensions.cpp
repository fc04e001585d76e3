#include "data/sqlite/extensions.h"

#include <sqlite3.h>

namespace Data {
namespace Sqlite {

ExtensionsCollection::ExtensionsCollection(std::unique_ptr<Data::Database> target)
    : DecoratingDatabase(std::move(target), inserter_) {}

void ExtensionsCollection::AddFunction(const std::string& name, ScalarFunction function, int arguments) {
  inserter_.Add(name, function, arguments);
}

std::unique_ptr<Connection> ExtensionsCollection::FunctionInserter::Decorate(
    std::unique_ptr<Connection> connection) {
  sqlite3* handle = connection->NativeHandle();
  // Text arguments arrive as UTF-8; deterministic functions may be folded by the planner and used
  // in indexes.
  for (const auto& entry : functions_)
    (void)sqlite3_create_function(handle, entry.first.c_str(), entry.second.arguments,
                                  SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, entry.second.function, nullptr, nullptr);
  return connection;
}

}  // namespace Sqlite
}  // namespace Data
