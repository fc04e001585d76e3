// Containers written whole. A serializer that lays out vectors and sets itself offers
// ContainerAwareSerializer through its DynamicCaster; a writer of a container field asks for it
// first and, when it is there, hands it the field's entry and an iterator over the elements instead
// of writing the "vector" or "set" element form.
#ifndef VELRUN_SERIALIZATION_CONTAINER_AWARE_H_
#define VELRUN_SERIALIZATION_CONTAINER_AWARE_H_

#include <iterator>

#include "serialization/serializer.h"

namespace Serialization {

// The serializer drives it: while HasMore, WriteCurrent, then Next.
class ContainerIterator {
 public:
  virtual ~ContainerIterator() = default;
  virtual bool HasMore() const = 0;
  virtual void Next() = 0;
  // Writes the current element under a plain "item" entry.
  virtual void WriteCurrent(Serializer& serializer) = 0;
};

class ValueIterator : public ContainerIterator {};

class ContainerAwareSerializer {
 public:
  virtual ~ContainerAwareSerializer() = default;
  virtual void WriteVector(const EntryInfo& entry, ValueIterator& elements) = 0;
  virtual void WriteSet(const EntryInfo& entry, ValueIterator& elements) = 0;
};

// A ValueIterator over [first, last) that writes an element with write(serializer, element).
template <class Iterator, class Write>
class RangeValueIterator final : public ValueIterator {
 public:
  RangeValueIterator(Iterator first, Iterator last, Write write) : current_(first), last_(last), write_(write) {}
  bool HasMore() const override { return current_ != last_; }
  void Next() override { ++current_; }
  void WriteCurrent(Serializer& serializer) override { write_(serializer, *current_); }

 private:
  Iterator current_;
  Iterator last_;
  Write write_;
};

template <class Iterator, class Write>
RangeValueIterator<Iterator, Write> MakeValueIterator(Iterator first, Iterator last, Write write) {
  return RangeValueIterator<Iterator, Write>(first, last, write);
}

}  // namespace Serialization

#endif  // VELRUN_SERIALIZATION_CONTAINER_AWARE_H_
