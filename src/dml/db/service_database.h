// The innermost database of a store file: a pool of SQLite connections, each configured with the
// file's PRAGMAs when it is opened.
#ifndef VELRUN_DML_DB_SERVICE_DATABASE_H_
#define VELRUN_DML_DB_SERVICE_DATABASE_H_

#include <memory>

#include "data/database_cache.h"
#include "data/delegating.h"

namespace Dml {

class DbConfiguration;

// Runs the configuration's ConfigureConnection on every connection it decorates and gives the
// same connection back; without a configuration it does nothing.
class ConnectionConfigurator final : public Data::ConnectionDecorator {
 public:
  explicit ConnectionConfigurator(std::shared_ptr<DbConfiguration> configuration)
      : configuration_(std::move(configuration)) {}

  std::unique_ptr<Data::Connection> Decorate(std::unique_ptr<Data::Connection> connection) override;

 private:
  const std::shared_ptr<DbConfiguration> configuration_;
};

namespace Detail {
// The decorated stack a ServiceDatabase pools, built before the pool and destroyed after it.
struct ServiceDatabaseStack {
  ServiceDatabaseStack(std::unique_ptr<Data::Database> file, std::shared_ptr<DbConfiguration> configuration)
      : configurator(std::move(configuration)), decorating(std::move(file), configurator) {}

  ConnectionConfigurator configurator;
  Data::DecoratingDatabase decorating;
};
}  // namespace Detail

class ServiceDatabase final : private Detail::ServiceDatabaseStack, public Data::DatabaseCache {
 public:
  // `file` is the file's SQLite database.
  ServiceDatabase(std::unique_ptr<Data::Database> file, std::shared_ptr<DbConfiguration> configuration)
      : Detail::ServiceDatabaseStack(std::move(file), std::move(configuration)), Data::DatabaseCache(decorating) {}
};

}  // namespace Dml

#endif  // VELRUN_DML_DB_SERVICE_DATABASE_H_
