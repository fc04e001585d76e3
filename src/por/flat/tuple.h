// Flat tuples: (subject GUID, predicate, value type code, value bytes), the facts a unit is
// flattened into, with the visitor, processor and collection interfaces that move them.
//
// A tuple reports its parts to a TupleVisitor; a part it does not have is simply not reported.
// Parts reported during a visit are valid only during that call: producers build them on the stack.
#ifndef VELRUN_POR_FLAT_TUPLE_H_
#define VELRUN_POR_FLAT_TUPLE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/guid.h"
#include "common/types.h"
#include "por/flat/tuple_predicate.h"

namespace Por {
namespace Flat {

class PredicateDictionary;

// The value type code that means "no value seen".
constexpr int kNoValueType = 255;

class TupleVisitor {
 public:
  virtual ~TupleVisitor() = default;
  virtual void Subject(const Common::Guid& subject) = 0;
  virtual void Predicate(const TuplePredicate& predicate) = 0;
  virtual void Value(int type, const void* data, size_t size) = 0;
};

class NullTupleVisitor : public TupleVisitor {
 public:
  void Subject(const Common::Guid&) override {}
  void Predicate(const TuplePredicate&) override {}
  void Value(int, const void*, size_t) override {}
};

class Tuple {
 public:
  virtual ~Tuple() = default;
  // Subject, predicate and value, in this order.
  virtual void Accept(TupleVisitor& visitor) const {
    VisitSubject(visitor);
    VisitPredicate(visitor);
    VisitValue(visitor);
  }
  virtual void VisitSubject(TupleVisitor& visitor) const = 0;
  virtual void VisitPredicate(TupleVisitor& visitor) const = 0;
  virtual void VisitValue(TupleVisitor& visitor) const = 0;
};

class TupleProcessor {
 public:
  virtual ~TupleProcessor() = default;
  // Returns true to stop the stream.
  virtual bool Process(const Tuple& tuple) = 0;
  virtual void Finish() = 0;
};

class NullTupleProcessor : public TupleProcessor {
 public:
  void Finish() override {}
};

class TupleCollection {
 public:
  virtual ~TupleCollection() = default;
  // True when the processor stopped the walk.
  virtual bool ForEach(TupleProcessor& processor) = 0;
};

// Receives the reports of BuildTupleDiff.
class TupleDiff {
 public:
  virtual ~TupleDiff() = default;
  virtual void Added(const Tuple& tuple) = 0;
  virtual void Changed(const Tuple& tuple) = 0;
  virtual void Removed(const Tuple& tuple) = 0;
};

// A tuple over borrowed parts (a database row): only the GUID is copied.
class SimpleTuple final : public Tuple {
 public:
  SimpleTuple(const Common::Guid& subject, const TuplePredicate& predicate, int type, const void* data, size_t size)
      : subject_(subject), predicate_(&predicate), type_(type), data_(data), size_(size) {}
  void VisitSubject(TupleVisitor& visitor) const override { visitor.Subject(subject_); }
  void VisitPredicate(TupleVisitor& visitor) const override { visitor.Predicate(*predicate_); }
  void VisitValue(TupleVisitor& visitor) const override { visitor.Value(type_, data_, size_); }

 private:
  Common::Guid subject_;
  const TuplePredicate* predicate_;
  int type_;
  const void* data_;
  size_t size_;
};

// One flat record (predicate text, value type, borrowed value bytes) as a tuple of the null
// subject: how flat records enter the traveller.
class FlatRecordTuple final : public Tuple {
 public:
  FlatRecordTuple(const std::string& predicate, int type, const void* data, size_t size)
      : predicate_(predicate), type_(type), data_(data), size_(size) {}
  void VisitSubject(TupleVisitor& visitor) const override { visitor.Subject(Common::Guid()); }
  void VisitPredicate(TupleVisitor& visitor) const override { visitor.Predicate(predicate_); }
  void VisitValue(TupleVisitor& visitor) const override { visitor.Value(type_, data_, size_); }

 private:
  RenderedPredicate predicate_;
  int type_;
  const void* data_;
  size_t size_;
};

// A tuple that owns its subject and value; its predicate is a text the caller keeps alive (usually
// a dictionary's rendered text). As a visitor it fills itself with the subject and value it is shown.
class TupleHolder final : public Tuple, public NullTupleVisitor {
 public:
  explicit TupleHolder(const std::string& predicate_text) : predicate_(predicate_text) {}

  void VisitSubject(TupleVisitor& visitor) const override { visitor.Subject(subject_); }
  void VisitPredicate(TupleVisitor& visitor) const override { visitor.Predicate(predicate_); }
  void VisitValue(TupleVisitor& visitor) const override {
    visitor.Value(type_, value_.empty() ? nullptr : value_.data(), value_.size());
  }

  void Subject(const Common::Guid& subject) override { subject_ = subject; }
  void Value(int type, const void* data, size_t size) override;

  const Common::Guid& GetSubject() const { return subject_; }
  const RenderedPredicate& GetPredicate() const { return predicate_; }
  int GetType() const { return type_; }
  const std::vector<uint8_t>& GetValue() const { return value_; }

 private:
  Common::Guid subject_;
  RenderedPredicate predicate_;
  int type_ = kNoValueType;
  std::vector<uint8_t> value_;
};

// Whether a's predicate orders before b's.
bool PredicateLess(const Tuple& a, const Tuple& b);
// -1, 0 or 1: subject (GUID order), then predicate, then value type code, byte count and bytes.
// A missing subject counts as the all-zero GUID, a missing predicate as the root, a missing value
// as code 255 without bytes.
int CompareTuples(const Tuple& a, const Tuple& b);
inline bool TuplesEqual(const Tuple& a, const Tuple& b) { return CompareTuples(a, b) == 0; }
inline bool TuplesDiffer(const Tuple& a, const Tuple& b) { return CompareTuples(a, b) != 0; }

// An owned copy of the tuple whose predicate is the dictionary's rendered text.
std::unique_ptr<TupleHolder> CloneTuple(const Tuple& tuple, PredicateDictionary& dictionary);

}  // namespace Flat
}  // namespace Por

#endif  // VELRUN_POR_FLAT_TUPLE_H_
