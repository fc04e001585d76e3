#include "dml/sql/tuple_diff_builder.h"

#include <algorithm>

namespace Dml {
namespace Tuples {
namespace {

// Subject as bytes, then Predicate as 16-bit units.
int CompareKeys(const Tuple& a, const Tuple& b) {
  int c = a.Subject.compare(b.Subject);
  return c != 0 ? c : a.Predicate.compare(b.Predicate);
}

// The fields after the key, for records of one key.
int CompareRest(const Tuple& a, const Tuple& b) {
  if (a.Type != b.Type) return a.Type < b.Type ? -1 : 1;
  if (a.ValueType != b.ValueType) return a.ValueType < b.ValueType ? -1 : 1;
  return a.Value.compare(b.Value);
}

}  // namespace

void DiffBuilder::AddOld(const Tuple& tuple) {
  old_.push_back(Old{tuple, static_cast<uint32_t>(old_.size()), false});
  order_.push_back(static_cast<uint32_t>(old_.size() - 1));
  sorted_ = false;
}

void DiffBuilder::Sort() {
  std::sort(order_.begin(), order_.end(), [this](uint32_t x, uint32_t y) {
    const Old& a = old_[x];
    const Old& b = old_[y];
    int c = CompareKeys(a.tuple, b.tuple);
    if (c == 0) c = CompareRest(a.tuple, b.tuple);
    return c != 0 ? c < 0 : a.sequence < b.sequence;
  });
  sorted_ = true;
  hint_ = 0;
  next_.resize(order_.size() + 1);
  for (size_t k = 0; k < next_.size(); ++k) next_[k] = static_cast<uint32_t>(k);
  for (size_t k = 0; k < order_.size(); ++k) {
    if (old_[order_[k]].matched) next_[k] = static_cast<uint32_t>(k + 1);
  }
}

size_t DiffBuilder::NextUnmatched(size_t k) {
  size_t root = k;
  while (next_[root] != root) root = next_[root];
  while (next_[k] != root) {
    size_t up = next_[k];
    next_[k] = static_cast<uint32_t>(root);
    k = up;
  }
  return root;
}

void DiffBuilder::Compare(const Tuple& tuple) {
  if (!sorted_) Sort();
  const size_t n = order_.size();
  auto key_of = [this](uint32_t i) -> const Tuple& { return old_[i].tuple; };

  // The run of old records with the tuple's key: most often right after the last one matched.
  size_t lo = hint_;
  if (!(lo < n && CompareKeys(key_of(order_[lo]), tuple) == 0 &&
        (lo == 0 || CompareKeys(key_of(order_[lo - 1]), tuple) != 0))) {
    lo = std::lower_bound(order_.begin(), order_.end(), tuple,
                          [&](uint32_t i, const Tuple& t) { return CompareKeys(key_of(i), t) < 0; }) -
         order_.begin();
  }
  size_t hi = lo;
  if (hi < n && CompareKeys(key_of(order_[hi]), tuple) == 0) {
    ++hi;
    if (hi < n && CompareKeys(key_of(order_[hi]), tuple) == 0) {
      hi = std::upper_bound(order_.begin() + hi, order_.end(), tuple,
                            [&](const Tuple& t, uint32_t i) { return CompareKeys(t, key_of(i)) < 0; }) -
           order_.begin();
    }
  }
  hint_ = hi;

  if (tuple.Type == kTraitRecord) {
    // One of several values: the first old record equal to it, if any is left, is kept. Records
    // equal to each other are one run, ordered by arrival, and are matched from its front, so the
    // matched ones are a prefix of the run.
    auto first = order_.begin() + lo;
    auto last = order_.begin() + hi;
    auto equal_begin = std::lower_bound(first, last, tuple,
                                        [&](uint32_t i, const Tuple& t) { return CompareRest(key_of(i), t) < 0; });
    auto equal_end = std::upper_bound(equal_begin, last, tuple,
                                      [&](const Tuple& t, uint32_t i) { return CompareRest(t, key_of(i)) < 0; });
    auto unmatched =
        std::partition_point(equal_begin, equal_end, [this](uint32_t i) { return old_[i].matched; });
    if (unmatched != equal_end) {
      old_[*unmatched].matched = true;
      size_t k = static_cast<size_t>(unmatched - order_.begin());
      next_[k] = static_cast<uint32_t>(k + 1);
    } else {
      updater_.Insert(tuple);
    }
    return;
  }

  // One value per key (properties, and a node's or an element's own value). Matched records are
  // skipped through next_, so a key that comes again does not walk its run again.
  bool found = false;
  for (size_t k = NextUnmatched(lo); k < hi; k = NextUnmatched(k + 1)) {
    Old& old = old_[order_[k]];
    found = true;
    if (old.tuple != tuple) updater_.Update(tuple);
    old.matched = true;
    next_[k] = static_cast<uint32_t>(k + 1);
  }
  if (!found) updater_.Insert(tuple);
}

void DiffBuilder::Finish() {
  std::vector<uint32_t> left;
  for (const Old& old : old_) {
    if (!old.matched) left.push_back(old.sequence);
  }
  std::stable_sort(left.begin(), left.end(),
                   [this](uint32_t x, uint32_t y) { return CompareKeys(old_[x].tuple, old_[y].tuple) < 0; });
  for (uint32_t i : left) updater_.Delete(old_[i].tuple);
  old_.clear();
  order_.clear();
  next_.clear();
  sorted_ = false;
  hint_ = 0;
}

}  // namespace Tuples
}  // namespace Dml
