#include "dml/stores/iterators.h"

#include <algorithm>

#include "dml/client/options/report_specification.h"
#include "dml/dml_error.h"
#include "dml/stores/run_in_turn.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/stores/iterators.cpp");

[[noreturn]] void ThrowNotDereferencible() {
  throw MakeError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::DmlIteratorNotDereferencible);
}

std::shared_ptr<Async::Job> CompleteInvalid(Async::ActionHandler& handler) {
  return Async::CompleteWithResult(MakeError(VELRUN_TAG(2), ErrorCode::kGeneral, Common::Msg::DmlIteratorInvalid),
                                   handler);
}

// Whether a's object comes strictly before b's: an empty object before every other one.
bool Before(const ObjectPtr& a, const ObjectPtr& b, const std::vector<Por::Util::SortingSpec>& keys) {
  if (a == nullptr) return b != nullptr;
  if (b == nullptr) return false;
  return Por::Util::CompareByKeys(*a, *b, keys) < 0;
}

}  // namespace

std::shared_ptr<Async::Job> LimitedIterator::Next(Async::ActionHandler& handler) {
  if (count_ < limit_) ++count_;
  return DelegatingIterator::Next(handler);
}

std::shared_ptr<Async::Job> OffsetIterator::Skip(Async::ActionHandler& handler) {
  return RunInTurn([this]() -> StoreCall {
    if (remaining_ == 0 || !IsValid()) {
      remaining_ = 0;
      return nullptr;
    }
    --remaining_;
    return [this](Async::ActionHandler& h) { return GetInner().Next(h); };
  }, handler);
}

ObjectPtr EmptyIterator::Get() const { ThrowNotDereferencible(); }

std::shared_ptr<Async::Job> EmptyIterator::Next(Async::ActionHandler& handler) { return CompleteInvalid(handler); }

void IterableCollection::Consume(const ObjectPtr& object) {
  objects_.push_back(object);
  position_ = 0;
}

ObjectPtr IterableCollection::Get() const {
  if (position_ >= objects_.size()) ThrowNotDereferencible();
  return objects_[position_];
}

std::shared_ptr<Async::Job> IterableCollection::Next(Async::ActionHandler& handler) {
  if (position_ >= objects_.size()) return CompleteInvalid(handler);
  ++position_;
  return Async::CompleteWithSuccess(handler);
}

void IterableCollection::Sort(const std::vector<Por::Util::SortingSpec>& keys) {
  std::stable_sort(objects_.begin(), objects_.end(),
                   [&keys](const ObjectPtr& a, const ObjectPtr& b) { return Before(a, b, keys); });
  position_ = 0;
}

void CompositeIterator::Add(std::shared_ptr<ObjectIterator> component) {
  if (component != nullptr && component->IsValid()) components_.push_back(std::move(component));
}

bool CompositeIterator::IsValid() const {
  components_.erase(std::remove_if(components_.begin(), components_.end(),
                                   [](const std::shared_ptr<ObjectIterator>& c) { return !c->IsValid(); }),
                    components_.end());
  return !components_.empty();
}

ObjectPtr CompositeIterator::Get() const {
  if (components_.empty()) ThrowNotDereferencible();
  return Current().Get();
}

std::shared_ptr<Async::Job> CompositeIterator::Next(Async::ActionHandler& handler) {
  if (components_.empty()) return CompleteInvalid(handler);
  return Current().Next(handler);
}

ObjectIterator& OrderedCompositeIterator::Current() const {
  ObjectIterator* best = components_.front().get();
  ObjectPtr best_object = best->Get();
  for (size_t i = 1; i < components_.size(); ++i) {
    ObjectPtr object = components_[i]->Get();
    if (Before(object, best_object, *keys_)) {
      best = components_[i].get();
      best_object = std::move(object);
    }
  }
  return *best;
}

std::unique_ptr<CompositeIterator> MakeCompositeIterator(const ReportSpecification& request) {
  if (request.HasSorting()) return std::make_unique<OrderedCompositeIterator>(request.GetSorting());
  return std::make_unique<UnorderedCompositeIterator>();
}

std::unique_ptr<ObjectIterator> ApplyLimit(const ReportSpecification& request,
                                           std::unique_ptr<ObjectIterator> iterator) {
  if (!request.HasLimit()) return iterator;
  return std::make_unique<LimitedIterator>(request.GetLimit(), std::shared_ptr<ObjectIterator>(std::move(iterator)));
}

}  // namespace Dml
