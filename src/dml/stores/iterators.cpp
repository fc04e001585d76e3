#include "dml/stores/iterators.h"

#include <algorithm>

#include "dml/client/options/report_specification.h"
#include "dml/dml_error.h"
#include "dml/object_key.h"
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

// -1, 0 or 1 as a's object comes before, ties with or comes after b's by the keys: an empty object
// before every other one.
int CompareObjects(const ObjectPtr& a, const ObjectPtr& b, const std::vector<Por::Util::SortingSpec>& keys) {
  if (a == nullptr || b == nullptr) return (a == nullptr ? 0 : 1) - (b == nullptr ? 0 : 1);
  return keys.empty() ? 0 : Por::Util::CompareByKeys(*a, *b, keys);
}

bool Before(const ObjectPtr& a, const ObjectPtr& b, const std::vector<Por::Util::SortingSpec>& keys) {
  return CompareObjects(a, b, keys) < 0;
}

// The id of an object as the stores order it; a nil id for an object without a key.
Common::Guid IdForOrder(const Por::View::Unit& object) {
  const Por::View::Unit* key = ExtractKey(object);
  return key != nullptr ? GetIdByKey(*key) : Common::Guid();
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

void IterableCollection::Reverse() {
  std::reverse(objects_.begin(), objects_.end());
  position_ = 0;
}

void IterableCollection::SortAsStored(const std::vector<Por::Util::SortingSpec>& keys) {
  struct Entry {
    ObjectPtr object;
    Common::Guid id;
  };
  std::vector<Entry> entries;
  entries.reserve(objects_.size());
  for (ObjectPtr& object : objects_) {
    const Common::Guid id = object != nullptr ? IdForOrder(*object) : Common::Guid();
    entries.push_back({std::move(object), id});
  }
  std::stable_sort(entries.begin(), entries.end(), [&keys](const Entry& a, const Entry& b) {
    const int order = CompareObjects(a.object, b.object, keys);
    return order != 0 ? order < 0 : Common::GuidTemplate::Compare(a.id, b.id);
  });
  for (size_t i = 0; i < entries.size(); ++i) objects_[i] = std::move(entries[i].object);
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

const Common::Guid& OrderedCompositeIterator::IdOf(Head& head) const {
  if (!head.id) head.id = head.object != nullptr ? IdForOrder(*head.object) : Common::Guid();
  return *head.id;
}

void OrderedCompositeIterator::SyncHeads() const {
  // Components leave from anywhere and join at the end, both keeping their order, so the heads
  // follow them in one walk.
  size_t j = 0;
  for (const auto& component : components_) {
    while (j < heads_.size() && heads_[j].component != component.get()) heads_.erase(heads_.begin() + j);
    if (j == heads_.size()) heads_.push_back({component.get(), nullptr, std::nullopt});
    ObjectPtr object = component->Get();
    if (heads_[j].object != object || object == nullptr) {
      heads_[j].object = std::move(object);
      heads_[j].id.reset();
    }
    ++j;
  }
  heads_.resize(components_.size());
}

ObjectIterator& OrderedCompositeIterator::Current() const {
  if (components_.size() == 1) return *components_.front();
  SyncHeads();
  size_t best = 0;
  for (size_t i = 1; i < heads_.size(); ++i) {
    Head& head = heads_[i];
    Head& least = heads_[best];
    const int order = CompareObjects(head.object, least.object, *keys_);
    if (order < 0 || (order == 0 && Common::GuidTemplate::Compare(IdOf(head), IdOf(least)))) best = i;
  }
  return *components_[best];
}

std::unique_ptr<CompositeIterator> MakeCompositeIterator(const ReportSpecification& request) {
  static const auto kNoKeys = std::make_shared<const std::vector<Por::Util::SortingSpec>>();
  return std::make_unique<OrderedCompositeIterator>(request.HasSorting() ? request.GetSorting() : kNoKeys);
}

std::unique_ptr<ObjectIterator> ApplyLimit(const ReportSpecification& request,
                                           std::unique_ptr<ObjectIterator> iterator) {
  if (!request.HasLimit()) return iterator;
  return std::make_unique<LimitedIterator>(request.GetLimit(), std::shared_ptr<ObjectIterator>(std::move(iterator)));
}

}  // namespace Dml
