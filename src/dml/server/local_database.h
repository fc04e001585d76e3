// Dml::OpenLocalDatabase: what the Python database object does when it opens a local Dml database:
// it makes the scoped core dispatcher of the configuration text and asks it for an object editor and
// a post office. Each of the three holds the dispatcher, so its cores stay open until all of them
// are released.
#ifndef VELRUN_DML_SERVER_LOCAL_DATABASE_H_
#define VELRUN_DML_SERVER_LOCAL_DATABASE_H_

#include <memory>

#include "dml/post_office.h"
#include "dml/server/scoped_core_dispatcher.h"

namespace Dml {

struct LocalDatabase {
  std::shared_ptr<ScopedCoreDispatcher> dispatcher;
  std::shared_ptr<ObjectRegistry> editor;
  std::shared_ptr<PostOffice> post_office;
};

// Throws what MakeScopedCoreDispatcher throws. The factory must outlive the three.
LocalDatabase OpenLocalDatabase(const Common::WString& configuration, Por::Construction::UnitFactory& factory);

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_LOCAL_DATABASE_H_
