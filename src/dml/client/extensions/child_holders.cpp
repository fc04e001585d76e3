#include "dml/client/extensions/child_holders.h"

#include "common/message_catalogue.h"
#include "common/trace.h"
#include "dml/client/options/key_patterns.h"
#include "dml/dml_error.h"
#include "dml/object_key.h"
#include "dml/server/server_view.h"
#include "por/util/apply_diff.h"
#include "por/util/copy_unit.h"
#include "por/util/paths.h"
#include "por/util/patterns.h"
#include "por/util/unit_compare.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/client/extensions/child_holders.cpp");

const Por::NameRef kObjectIdPlaceholder("ObjectIDPlaceholder");
const Por::NameRef kEqualValue("EqualValue");

}  // namespace

ChildHolder::ChildHolder(Por::Construction::UnitFactory& factory, PostOffice& office, UnitPtr options,
                         UnitPtr parent)
    : factory_(factory), office_(office), options_(std::move(options)), parent_(std::move(parent)) {
  key_ = UnitPtr(parent_, &GetObjectKey(*parent_));
}

void ChildHolder::MakeBranches(const ExtensionPoints& points) {
  for (const ExtensionPoint& point : points) {
    UnitPtr pattern = GuardedMakePattern(point, *parent_);
    if (pattern) branches_.push_back(MakeBranch(point, std::move(pattern)));
  }
}

UnitPtr ChildHolder::GuardedMakePattern(const ExtensionPoint& point, const Por::View::Unit& parent) {
  try {
    return MakePattern(point, parent);
  } catch (const Common::Error& caught) {
    Common::Error error = MakeError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::DmlExtensionMakePatternFailed);
    error.SetCause(caught);
    Common::TraceError(1, error);
    return nullptr;
  }
}

UnitPtr ChildHolder::BuildResult() {
  std::shared_ptr<Por::Construction::Unit> result = Por::Util::CopyUnitShared(*parent_, factory_);
  for (const std::shared_ptr<ExtensionBranchHolder>& branch : branches_) {
    UnitPtr answer = branch->GetResult();
    if (!answer) return nullptr;
    result = Por::Util::PutUnitCopyAtTokenPath(std::move(result), *answer, branch->GetPoint().path, factory_);
  }
  return result;
}

UnitPtr ChildHolder::GetResultLocked() {
  UnitPtr result = MakeResult();
  parent_changed_ = false;
  last_result_ = result;
  return result;
}

UnitPtr ChildHolder::GetResult() {
  std::lock_guard<std::mutex> lock(lock_);
  return GetResultLocked();
}

bool ChildHolder::IsChangedLocked() {
  if (parent_changed_) return true;
  for (const std::shared_ptr<ExtensionBranchHolder>& branch : branches_) {
    if (branch->IsChanged()) return true;
  }
  return false;
}

bool ChildHolder::IsChanged() {
  std::lock_guard<std::mutex> lock(lock_);
  return IsChangedLocked();
}

void ChildHolder::DeliverChanges(SubscriptionReader& reader) {
  bool gone = false;
  UnitPtr before;
  UnitPtr after;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // A parent update is still re-pointing the branches: its news record completes when it has
    // done, which wakes the next Read.
    if (updating_ > 0) return;
    if (!parent_) {
      gone = last_result_ != nullptr;
      last_result_.reset();  // reported deleted once
    } else if (IsChangedLocked()) {
      before = last_result_;
      after = GetResultLocked();
    }
  }
  if (gone) {
    reader.OnDeleted(*key_);
    return;
  }
  DeliverObjectChange(reader, before.get(), after.get(), factory_);
}

void ChildHolder::UpdateParent(const Por::View::Unit& diff) {
  UnitPtr parent;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!parent_) return;
    parent = UnitPtr(Por::Util::ApplyDiff(*parent_, diff, factory_));
    if (Por::Util::UnitsEqual(*parent_, *parent)) return;
    parent_ = parent;
    parent_changed_ = true;
    ++updating_;
  }
  for (const std::shared_ptr<ExtensionBranchHolder>& branch : branches_) {
    branch->SetPattern(GuardedMakePattern(branch->GetPoint(), *parent));
  }
  std::lock_guard<std::mutex> lock(lock_);
  --updating_;
}

void ChildHolder::Detach() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    parent_.reset();
  }
  for (const std::shared_ptr<ExtensionBranchHolder>& branch : branches_) branch->SetPattern(nullptr);
}

void ChildHolder::AttachBranches(const std::shared_ptr<HiveGuard>& hive) {
  for (const std::shared_ptr<ExtensionBranchHolder>& branch : branches_) branch->AttachToHive(hive);
}

std::shared_ptr<ChildHolder> CounterChildHolder::Create(Por::Construction::UnitFactory& factory, PostOffice& office,
                                                        UnitPtr options, UnitPtr parent,
                                                        const ExtensionPoints& points) {
  std::shared_ptr<CounterChildHolder> holder(
      new CounterChildHolder(factory, office, std::move(options), std::move(parent)));
  holder->MakeBranches(points);
  return holder;
}

UnitPtr CounterChildHolder::MakePattern(const ExtensionPoint& point, const Por::View::Unit& parent) {
  std::unique_ptr<const Por::View::Unit> reference = AsForeignKey(GetObjectKey(parent));
  return UnitPtr(Por::Util::CopyWithTraitReplaced(*point.unit, kObjectIdPlaceholder, kEqualValue, *reference, factory_));
}

std::shared_ptr<ExtensionBranchHolder> CounterChildHolder::MakeBranch(const ExtensionPoint& point, UnitPtr pattern) {
  const bool counting = !HasJoinTrait(*pattern);
  UnitPtr options = counting ? MakeCountingOptions(options_, factory_) : options_;
  return std::make_shared<ChildBranchCounterHolder>(counting, factory_, office_, std::move(options), point,
                                                    std::move(pattern));
}

std::shared_ptr<ChildHolder> ResolveAttachChildHolder::Create(Por::Construction::UnitFactory& factory,
                                                              PostOffice& office, UnitPtr options, UnitPtr parent,
                                                              const ExtensionPoints& points) {
  std::shared_ptr<ResolveAttachChildHolder> holder(
      new ResolveAttachChildHolder(factory, office, std::move(options), std::move(parent)));
  holder->MakeBranches(points);
  return holder;
}

UnitPtr ResolveAttachChildHolder::MakePattern(const ExtensionPoint& point, const Por::View::Unit& parent) {
  const Por::View::Unit* reference = Por::Util::FindUnitByPath(point.path, parent);
  if (reference == nullptr || !HasKeyTrait(*reference)) return nullptr;
  std::unique_ptr<const Por::View::Unit> key = AsPrimaryKey(*reference);
  return UnitPtr(MakeKeyPattern(*key, factory_));
}

std::shared_ptr<ExtensionBranchHolder> ResolveAttachChildHolder::MakeBranch(const ExtensionPoint& point,
                                                                           UnitPtr pattern) {
  return std::make_shared<ChildBranchResolverHolder>(IsStrictResolvePoint(*point.unit), factory_, office_, options_,
                                                     point, std::move(pattern));
}

}  // namespace Dml
