#include "data/sqlite/analyzing.h"

#include "common/trace.h"
#include "data/run_sync.h"

namespace Data {
namespace Sqlite {
namespace {

constexpr const char* kStatements[] = {"analyze;", "analyze sqlite_master;"};
constexpr int32_t kAnalysisTraceLevel = 3;

}  // namespace

AnalyzingDatabase::AnalyzingDatabase(std::unique_ptr<Data::Database> target)
    : DecoratingDatabase(std::move(target), std::make_unique<AnalyzeInjector>()) {}

std::unique_ptr<Connection> AnalyzingDatabase::AnalyzeInjector::Decorate(std::unique_ptr<Connection> connection) {
  return std::make_unique<AnalyzingConnection>(std::move(connection));
}

// Stands between the commit and the caller's handler: after a successful commit it runs the
// analysis, then passes the commit's result on. It keeps itself alive until its completion.
class AnalyzingConnection::CommitThenAnalyze final : public Async::ActionHandler {
 public:
  static std::shared_ptr<CommitThenAnalyze> Create(AnalyzingConnection& connection, Async::ActionHandler& target) {
    auto step = std::shared_ptr<CommitThenAnalyze>(new CommitThenAnalyze(connection, target));
    step->self_ = step;
    return step;
  }
  // For a commit that threw instead of completing.
  void Abandon() { self_.reset(); }

  void OnCompletion(Common::Error result) override {
    const std::shared_ptr<CommitThenAnalyze> keep = std::move(self_);
    if (result.IsEmpty()) connection_.Analyze();
    target_.OnCompletion(std::move(result));
  }

 private:
  CommitThenAnalyze(AnalyzingConnection& connection, Async::ActionHandler& target)
      : connection_(connection), target_(target) {}

  AnalyzingConnection& connection_;
  Async::ActionHandler& target_;
  std::shared_ptr<CommitThenAnalyze> self_;
};

std::shared_ptr<Async::Job> AnalyzingConnection::Commit(Async::ActionHandler& handler) {
  if (++commits_ % kCommitsPerAnalysis != 0) return DelegatingConnection::Commit(handler);
  commits_ = 0;
  const std::shared_ptr<CommitThenAnalyze> step = CommitThenAnalyze::Create(*this, handler);
  try {
    return DelegatingConnection::Commit(*step);
  } catch (...) {
    step->Abandon();
    throw;
  }
}

void AnalyzingConnection::Analyze() {
  for (const char* statement : kStatements) {
    Common::Error error;
    try {
      std::unique_ptr<Data::Command> command = CreateCommand(statement);
      error = RunSync([&](Async::ActionHandler& h) { return command->Execute(h); });
    } catch (const Common::Error& thrown) {
      error = thrown;
    }
    if (error) Common::TraceError(kAnalysisTraceLevel, error);
  }
}

}  // namespace Sqlite
}  // namespace Data
