// A database decorator that keeps the query planner's statistics fresh: every 100000th commit of a
// connection is followed by "analyze;" and "analyze sqlite_master;".
#ifndef VELRUN_DATA_SQLITE_ANALYZING_H_
#define VELRUN_DATA_SQLITE_ANALYZING_H_

#include <cstdint>
#include <memory>

#include "data/delegating.h"

namespace Data {
namespace Sqlite {

class AnalyzingDatabase final : public DecoratingDatabase {
 public:
  explicit AnalyzingDatabase(std::unique_ptr<Data::Database> target);

  // Wraps every new connection in an AnalyzingConnection.
  class AnalyzeInjector final : public ConnectionDecorator {
   public:
    std::unique_ptr<Connection> Decorate(std::unique_ptr<Connection> connection) override;
  };
};

// Counts the commits of one wrapper (rollbacks are not counted). The handler of a counted commit
// receives the commit's own result: the analysis runs only after a successful commit, and its
// failure is traced at level 3, since the data is committed by then.
class AnalyzingConnection final : public DelegatingConnection {
 public:
  static constexpr uint32_t kCommitsPerAnalysis = 100000;

  explicit AnalyzingConnection(std::unique_ptr<Connection> connection)
      : DelegatingConnection(std::move(connection)) {}

  std::shared_ptr<Async::Job> Commit(Async::ActionHandler& handler) override;

 private:
  class CommitThenAnalyze;

  void Analyze();

  uint32_t commits_ = 0;
};

}  // namespace Sqlite
}  // namespace Data

#endif  // VELRUN_DATA_SQLITE_ANALYZING_H_
