#include "dml/db/service_database.h"

#include "dml/db/db_configuration.h"

namespace Dml {

std::unique_ptr<Data::Connection> ConnectionConfigurator::Decorate(std::unique_ptr<Data::Connection> connection) {
  if (configuration_ != nullptr) configuration_->ConfigureConnection(*connection);
  return connection;
}

}  // namespace Dml
