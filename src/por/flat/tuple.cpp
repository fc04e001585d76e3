#include "por/flat/tuple.h"

#include <cstring>

#include "por/flat/predicate_dictionary.h"

namespace Por {
namespace Flat {

namespace {

int Sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

class SubjectReader final : public NullTupleVisitor {
 public:
  void Subject(const Common::Guid& subject) override { this->subject = subject; }
  Common::Guid subject;
};

// b's predicate is held while a's is visited: the parts are valid only during the visit. A tuple
// that reports no predicate stands at the root.
class LeftPredicate final : public NullTupleVisitor {
 public:
  explicit LeftPredicate(const TuplePredicate& right) : right_(right) {}
  void Predicate(const TuplePredicate& left) override {
    seen = true;
    result = left.Compare(right_);
  }
  bool seen = false;
  int result = 0;

 private:
  const TuplePredicate& right_;
};

class RightPredicate final : public NullTupleVisitor {
 public:
  explicit RightPredicate(const Tuple& left) : left_(left) {}
  void Predicate(const TuplePredicate& right) override {
    seen_ = true;
    result_ = CompareLeft(right);
  }
  int Finish() { return seen_ ? result_ : CompareLeft(HeadPredicate::Instance()); }

 private:
  int CompareLeft(const TuplePredicate& right) {
    LeftPredicate left(right);
    left_.VisitPredicate(left);
    return left.seen ? left.result : HeadPredicate::Instance().Compare(right);
  }

  const Tuple& left_;
  bool seen_ = false;
  int result_ = 0;
};

struct ValuePart {
  int type = kNoValueType;
  const void* data = nullptr;
  size_t size = 0;
};

int CompareValues(const ValuePart& a, const ValuePart& b) {
  if (a.type != b.type) return a.type < b.type ? -1 : 1;
  if (a.size != b.size) return a.size < b.size ? -1 : 1;
  if (a.size == 0) return 0;
  return Sign(std::memcmp(a.data, b.data, a.size));
}

class LeftValue final : public NullTupleVisitor {
 public:
  explicit LeftValue(const ValuePart& right) : right_(right) {}
  void Value(int type, const void* data, size_t size) override {
    seen = true;
    result = CompareValues(ValuePart{type, data, size}, right_);
  }
  bool seen = false;
  int result = 0;

 private:
  const ValuePart& right_;
};

class RightValue final : public NullTupleVisitor {
 public:
  explicit RightValue(const Tuple& left) : left_(left) {}
  void Value(int type, const void* data, size_t size) override {
    seen_ = true;
    result = CompareLeft(ValuePart{type, data, size});
  }
  int Finish() { return seen_ ? result : CompareLeft(ValuePart()); }
  int result = 0;

 private:
  int CompareLeft(const ValuePart& right) {
    LeftValue left(right);
    left_.VisitValue(left);
    return left.seen ? left.result : CompareValues(ValuePart(), right);
  }

  const Tuple& left_;
  bool seen_ = false;
};

class HolderMaker final : public NullTupleVisitor {
 public:
  explicit HolderMaker(PredicateDictionary& dictionary) : dictionary_(dictionary) {}
  void Predicate(const TuplePredicate& predicate) override {
    holder.reset(new TupleHolder(dictionary_.Render(predicate)));
  }
  std::unique_ptr<TupleHolder> holder;

 private:
  PredicateDictionary& dictionary_;
};

}  // namespace

void TupleHolder::Value(int type, const void* data, size_t size) {
  type_ = type;
  if (size == 0) {
    value_.clear();
  } else {
    const auto* bytes = static_cast<const uint8_t*>(data);
    value_.assign(bytes, bytes + size);
  }
}

bool PredicateLess(const Tuple& a, const Tuple& b) {
  RightPredicate right(a);
  b.VisitPredicate(right);
  return right.Finish() < 0;
}

int CompareTuples(const Tuple& a, const Tuple& b) {
  SubjectReader subject_a;
  SubjectReader subject_b;
  a.VisitSubject(subject_a);
  b.VisitSubject(subject_b);
  if (subject_a.subject != subject_b.subject) {
    return Common::Guid::Compare(subject_a.subject, subject_b.subject) ? -1 : 1;
  }
  RightPredicate predicates(a);
  b.VisitPredicate(predicates);
  if (int c = predicates.Finish()) return c;
  RightValue values(a);
  b.VisitValue(values);
  return values.Finish();
}

std::unique_ptr<TupleHolder> CloneTuple(const Tuple& tuple, PredicateDictionary& dictionary) {
  HolderMaker maker(dictionary);
  tuple.VisitPredicate(maker);
  if (!maker.holder) maker.holder.reset(new TupleHolder(dictionary.Render(HeadPredicate::Instance())));
  tuple.VisitSubject(*maker.holder);
  tuple.VisitValue(*maker.holder);
  return std::move(maker.holder);
}

}  // namespace Flat
}  // namespace Por
