// Branch holders: one child request of one extension point for one parent object. A branch sends
// its child request as a Subscribe to the post office, keeps the answer (a count, or the resolved
// object) current from the child subscription's news, and tells whether it changed since its
// result was last taken. The child subscription lives in a subscription holder that forwards to
// the branch until the branch's pattern changes.
#ifndef VELRUN_DML_CLIENT_EXTENSIONS_BRANCH_HOLDERS_H_
#define VELRUN_DML_CLIENT_EXTENSIONS_BRANCH_HOLDERS_H_

#include <functional>
#include <memory>
#include <mutex>

#include "dml/client/extensions/extension_config.h"
#include "dml/client/extensions/hive_guard.h"

namespace Dml {

class ExtensionBranchHolder : public Async::Action,
                              public ReportReader,
                              public SubscriptionReader,
                              public std::enable_shared_from_this<ExtensionBranchHolder> {
 public:
  class SubscriptionHolder;

  ExtensionBranchHolder(Por::Construction::UnitFactory& factory, PostOffice& office, UnitPtr options,
                        ExtensionPoint point, UnitPtr pattern);
  ~ExtensionBranchHolder() override;

  // The report phase: subscribes with the child request; its initial report is the first answer.
  std::shared_ptr<Async::Job> Execute(Async::ActionHandler& handler) override;
  // Clears the changed flag and returns the answer; empty when there is none.
  virtual UnitPtr GetResult() = 0;
  bool IsChanged();
  ViewSpec GetChildSpec();
  const ExtensionPoint& GetPoint() const { return point_; }

  // Gives the hive a cyclic read of the child subscription, or a new subscribe when the pattern
  // changed since the last one. Nothing when the branch has a record there or no pattern.
  void AttachToHive(const std::shared_ptr<HiveGuard>& hive);
  // A different pattern (or none) detaches the branch: its read leaves the hive, its subscription
  // stops forwarding and its answer is reset.
  void SetPattern(UnitPtr pattern);

 protected:
  // Under lock_.
  virtual void Reset() = 0;

  Por::Construction::UnitFactory& factory_;
  // Guards the pattern, the subscription holder, the remover and the answer with its changed flag.
  std::mutex lock_;
  bool changed_ = false;

 private:
  PostOffice& office_;
  const UnitPtr options_;
  const ExtensionPoint point_;
  std::function<void()> remover_;
  std::shared_ptr<SubscriptionHolder> holder_;
  UnitPtr pattern_;
};

// "Count": the number of child objects. In counting mode the store counts (the report brings one
// counter object); otherwise reported objects are counted one by one.
class ChildBranchCounterHolder final : public ExtensionBranchHolder {
 public:
  ChildBranchCounterHolder(bool counting_mode, Por::Construction::UnitFactory& factory, PostOffice& office,
                           UnitPtr options, ExtensionPoint point, UnitPtr pattern)
      : ExtensionBranchHolder(factory, office, std::move(options), std::move(point), std::move(pattern)),
        counting_mode_(counting_mode) {}

  void OnReport(const Por::View::Unit& object) override;
  void OnCreated(const Por::View::Unit& object) override;
  void OnUpdated(const Por::View::Unit& key, const Por::View::Unit& diff) override;
  void OnDeleted(const Por::View::Unit& key) override;
  // A QWord holding the count.
  UnitPtr GetResult() override;

 private:
  void Reset() override;

  const bool counting_mode_;
  uint64_t count_ = 0;
};

// "ResolveAttach": the last object reported for the reference; none (strict) or Nil (non-strict)
// while there is none.
class ChildBranchResolverHolder final : public ExtensionBranchHolder {
 public:
  ChildBranchResolverHolder(bool strict, Por::Construction::UnitFactory& factory, PostOffice& office,
                            UnitPtr options, ExtensionPoint point, UnitPtr pattern);

  void OnReport(const Por::View::Unit& object) override;
  void OnCreated(const Por::View::Unit& object) override;
  void OnUpdated(const Por::View::Unit& key, const Por::View::Unit& diff) override;
  void OnDeleted(const Por::View::Unit& key) override;
  UnitPtr GetResult() override;

 private:
  void Reset() override;
  UnitPtr InitialValue();
  void Resolve(const Por::View::Unit& object);

  const bool strict_;
  UnitPtr resolved_;
};

}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_EXTENSIONS_BRANCH_HOLDERS_H_
