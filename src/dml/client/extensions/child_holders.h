// Child holders: one parent object of an extended request with one branch per extension point
// whose child pattern could be made for it. A child holder builds the enriched object (the parent
// with every branch's answer at its point), follows the parent's updates and removal, and hands a
// subscriber the changes of the enriched object since the last delivery.
#ifndef VELRUN_DML_CLIENT_EXTENSIONS_CHILD_HOLDERS_H_
#define VELRUN_DML_CLIENT_EXTENSIONS_CHILD_HOLDERS_H_

#include <memory>
#include <mutex>
#include <vector>

#include "dml/client/extensions/branch_holders.h"

namespace Dml {

class ChildHolder : public std::enable_shared_from_this<ChildHolder> {
 public:
  virtual ~ChildHolder() = default;

  // MakeResult, kept as the last result.
  UnitPtr GetResult();
  bool IsChanged();
  // OnDeleted(key) once the parent left after a delivery; else the change from the last result to
  // a new one when something changed. A failing MakeResult throws (the result stays as it was).
  void DeliverChanges(SubscriptionReader& reader);
  // A packed diff of the parent: the branches whose pattern changed subscribe again.
  void UpdateParent(const Por::View::Unit& diff);
  // The parent left: every branch is detached.
  void Detach();
  void AttachBranches(const std::shared_ptr<HiveGuard>& hive);

  const std::vector<std::shared_ptr<ExtensionBranchHolder>>& GetBranches() const { return branches_; }
  const UnitPtr& GetParentKey() const { return key_; }

 protected:
  // Throws 0xFC000A for a parent without a key.
  ChildHolder(Por::Construction::UnitFactory& factory, PostOffice& office, UnitPtr options, UnitPtr parent);
  // Makes the branches (after construction: they depend on the kind's MakePattern).
  void MakeBranches(const ExtensionPoints& points);

  // The enriched object, or none when a branch has no answer. Runs under the holder's lock.
  virtual UnitPtr MakeResult() = 0;
  // The child pattern of a point for `parent`; none: the point gets no branch.
  virtual UnitPtr MakePattern(const ExtensionPoint& point, const Por::View::Unit& parent) = 0;
  virtual std::shared_ptr<ExtensionBranchHolder> MakeBranch(const ExtensionPoint& point, UnitPtr pattern) = 0;

  // A copy of the parent with each branch's answer at its point; none when a branch has none.
  UnitPtr BuildResult();

  Por::Construction::UnitFactory& factory_;
  PostOffice& office_;
  const UnitPtr options_;

 private:
  // MakePattern with its errors traced at level 1 and turned into no pattern.
  UnitPtr GuardedMakePattern(const ExtensionPoint& point, const Por::View::Unit& parent);
  UnitPtr GetResultLocked();
  bool IsChangedLocked();

  std::mutex lock_;
  bool parent_changed_ = true;
  // Updates whose branches are still being given their new patterns: nothing is delivered meanwhile.
  int updating_ = 0;
  UnitPtr parent_;
  UnitPtr key_;
  UnitPtr last_result_;
  std::vector<std::shared_ptr<ExtensionBranchHolder>> branches_;
};

class CounterChildHolder final : public ChildHolder {
 public:
  static std::shared_ptr<ChildHolder> Create(Por::Construction::UnitFactory& factory, PostOffice& office,
                                             UnitPtr options, UnitPtr parent, const ExtensionPoints& points);

 private:
  using ChildHolder::ChildHolder;
  UnitPtr MakeResult() override { return BuildResult(); }
  UnitPtr MakePattern(const ExtensionPoint& point, const Por::View::Unit& parent) override;
  std::shared_ptr<ExtensionBranchHolder> MakeBranch(const ExtensionPoint& point, UnitPtr pattern) override;
};

class ResolveAttachChildHolder final : public ChildHolder {
 public:
  static std::shared_ptr<ChildHolder> Create(Por::Construction::UnitFactory& factory, PostOffice& office,
                                             UnitPtr options, UnitPtr parent, const ExtensionPoints& points);

 private:
  using ChildHolder::ChildHolder;
  UnitPtr MakeResult() override { return BuildResult(); }
  UnitPtr MakePattern(const ExtensionPoint& point, const Por::View::Unit& parent) override;
  std::shared_ptr<ExtensionBranchHolder> MakeBranch(const ExtensionPoint& point, UnitPtr pattern) override;
};

}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_EXTENSIONS_CHILD_HOLDERS_H_
