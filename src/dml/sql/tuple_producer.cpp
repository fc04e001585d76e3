#include "dml/sql/tuple_producer.h"

#include <memory>
#include <utility>
#include <vector>

#include "dml/dml_error.h"
#include "dml/sql/predicate_paths.h"
#include "dml/sql/v1_double_text.h"
#include "por/flat/value_text.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/sql/tuple_producer.cpp");
constexpr Common::WStringView kValue = u"value";

using Tuples::Tuple;

[[noreturn]] void ThrowUnsupported(Common::LineTag tag) {
  throw MakeError(tag, ErrorCode::kUnsupportedObjectFormat, Common::Msg::DmlUnsupportedFormat);
}

// The ten-digit index text of an element.
void AssignIndexText(Common::WString& out, uint32_t index) {
  Common::WChar digits[10];
  for (int i = 9; i >= 0; --i, index /= 10) digits[i] = static_cast<Common::WChar>(u'0' + index % 10);
  out.assign(digits, 10);
}

// One walker of the controller's stack. A plain walker writes the values of one node (its own,
// its properties' and its traits'); `path` is the path inside the node. An array walker writes
// the elements of one array node; `path` is the trait path of the trait being walked. Depth counts
// the units open inside the walker: for an array walker 1 is between its elements, 2 inside one.
struct Walker {
  bool array = false;
  std::string subject;
  uint32_t depth = 0;
  bool trait = false;
  Common::WString path;
  std::vector<size_t> steps;  // the path's length before each of its steps
  // Array walkers only.
  uint32_t index = 0;
  std::string element;  // node id of the current element; empty when it has none
  Tuple pending;        // the current simple element's record, Type 0 when none

  void Reset(bool is_array, std::string node) {
    array = is_array;
    subject = std::move(node);
    depth = 0;
    trait = false;
    path.clear();
    steps.clear();
    index = 0;
    element.clear();
    pending.Type = Tuples::kEmptyRecord;
  }
  void PushStep(const Por::NameRef& name, Common::WChar separator) {
    steps.push_back(path.size());
    AppendPathStepInPlace(path, name, separator);
  }
  void PopStep() {
    if (steps.empty()) return;
    path.resize(steps.back());
    steps.pop_back();
  }
};

// The walker stack. With no walker pushed it is the initializing walker, which sees only the
// root's value event and the root's final EndUnit. Popped walkers are kept for reuse.
class TupleProducingController final : public Por::Util::UnitWalker {
 public:
  explicit TupleProducingController(Tuples::TupleConsumer& consumer) : consumer_(consumer) {}

  void BeginUnit() override {}
  void EndUnit() override;
  void OnProperty(const Por::NameRef& name) override;
  void OnTrait(const Por::NameRef& name) override;
  void OnNil() override {
    scratch_.clear();
    OnSimple(0);
  }
  void OnError(const Common::Error&) override { ThrowUnsupported(VELRUN_TAG(1)); }
  void OnString(const Common::WString& value) override { OnSimple(13, value); }
  void OnGuid(const Common::Guid& value) override {
    char buffer[Por::Flat::kValueTextSize];
    Number(12, buffer, Por::Flat::FormatGuid(buffer, value));
  }
  void OnBlob(const Por::Blob&) override { ThrowUnsupported(VELRUN_TAG(2)); }
  void OnDouble(double value) override {
    char buffer[Por::Flat::kValueTextSize];
    Number(10, buffer, FormatV1Double(buffer, value));
  }
  void OnSQWord(int64_t value) override { Signed(9, value); }
  void OnQWord(uint64_t value) override { Unsigned(8, value); }
  void OnSDWord(int32_t value) override { Signed(7, value); }
  void OnDWord(uint32_t value) override { Unsigned(6, value); }
  void OnSWord(int16_t value) override { Signed(5, value); }
  void OnWord(uint16_t value) override { Unsigned(4, value); }
  void OnSByte(int8_t value) override { Signed(3, value); }
  void OnByte(uint8_t value) override { Unsigned(2, value); }
  void OnBoolean(bool value) override {
    scratch_.assign(1, value ? u'1' : u'0');
    OnSimple(1);
  }
  void OnArray() override;
  void OnComposite() override;

 private:
  Walker* Top() { return top_ == 0 ? nullptr : walkers_[top_ - 1].get(); }
  Walker& Push(bool array, std::string node) {
    if (top_ == walkers_.size()) walkers_.push_back(std::make_unique<Walker>());
    Walker& w = *walkers_[top_++];
    w.Reset(array, std::move(node));
    return w;
  }

  void Unsigned(int32_t code, uint64_t value) {
    char buffer[Por::Flat::kValueTextSize];
    Number(code, buffer, Por::Flat::FormatUnsigned(buffer, value));
  }
  void Signed(int32_t code, int64_t value) {
    char buffer[Por::Flat::kValueTextSize];
    Number(code, buffer, Por::Flat::FormatSigned(buffer, value));
  }
  void Number(int32_t code, const char* text, size_t size) {
    scratch_.assign(text, text + size);  // ASCII: widened byte by byte
    OnSimple(code);
  }
  void OnSimple(int32_t code) { OnSimple(code, scratch_); }
  void OnSimple(int32_t code, const Common::WString& text);

  void Deliver(const std::string& subject, int32_t type, Common::WStringView predicate, const Common::WString& value,
               int32_t value_type) {
    record_.Subject = subject;
    record_.Type = type;
    record_.Predicate.assign(predicate.data(), predicate.size());
    record_.Value = value;
    record_.ValueType = value_type;
    consumer_.Consume(record_);
  }
  // Takes the next node id, delivers the link record to it and returns it.
  std::string NewNode(const std::string& subject, int32_t type, Common::WStringView predicate, int32_t value_type) {
    std::string node = NextIndexText(counter_);
    record_.Subject = subject;
    record_.Type = type;
    record_.Predicate.assign(predicate.data(), predicate.size());
    record_.Value.assign(node.begin(), node.end());
    record_.ValueType = value_type;
    consumer_.Consume(record_);
    return node;
  }
  const Common::WString& IndexText(uint32_t index) {
    AssignIndexText(index_text_, index);
    return index_text_;
  }
  // The pending element gets a node: the link record, then its value as the node's "value".
  void FlushWithNode(Walker& w);

  Tuples::TupleConsumer& consumer_;
  std::vector<std::unique_ptr<Walker>> walkers_;
  size_t top_ = 0;
  uint32_t counter_ = 0;
  Tuple record_;
  Common::WString scratch_;
  Common::WString index_text_;
};

void TupleProducingController::OnSimple(int32_t code, const Common::WString& text) {
  Walker* w = Top();
  if (w == nullptr) w = &Push(false, NextIndexText(counter_));
  if (!w->array) {
    if (w->depth == 0) {
      Deliver(w->subject, Tuples::kNodeValueRecord, kValue, text, code);
    } else {
      Deliver(w->subject, w->trait ? Tuples::kTraitRecord : Tuples::kPropertyRecord, w->path, text, code);
    }
    ++w->depth;
    w->trait = false;
    return;
  }
  if (w->depth == 1 && !w->trait) {
    Tuple& p = w->pending;
    p.Subject = w->subject;
    p.Type = Tuples::kElementRecord;
    AssignIndexText(p.Predicate, w->index);
    p.Value = text;
    p.ValueType = code;
  } else if (w->depth == 1) {  // a trait of the array itself
    Deliver(w->subject, Tuples::kTraitRecord, w->path, text, code);
  } else if (w->depth == 2 && w->trait) {  // a trait of the current element
    FlushWithNode(*w);
    Deliver(w->element, Tuples::kTraitRecord, w->path, text, code);
  } else {
    ThrowUnsupported(VELRUN_TAG(3));
  }
  ++w->depth;
  if (w->trait) {
    w->trait = false;
    w->PopStep();
  }
}

void TupleProducingController::FlushWithNode(Walker& w) {
  Tuple& p = w.pending;
  if (p.Type == Tuples::kEmptyRecord) return;
  w.element = NewNode(w.subject, Tuples::kElementRecord, p.Predicate, Tuples::kTraitedElementLink);
  p.Subject = w.element;
  p.Type = Tuples::kNodeValueRecord;
  p.Predicate.assign(kValue.data(), kValue.size());
  consumer_.Consume(p);
  p.Type = Tuples::kEmptyRecord;
}

void TupleProducingController::OnComposite() {
  Walker* w = Top();
  if (w == nullptr) w = &Push(false, NextIndexText(counter_));
  if (!w->array) {
    if (w->trait) ThrowUnsupported(VELRUN_TAG(4));
    ++w->depth;
    return;
  }
  ++w->depth;
  if (w->trait) {
    w->trait = false;
    w->PopStep();
  }
  if (w->depth != 2) ThrowUnsupported(VELRUN_TAG(5));
  std::string node = NewNode(w->subject, Tuples::kElementRecord, IndexText(w->index), Tuples::kCompositeLink);
  Push(false, std::move(node)).depth = 1;
}

void TupleProducingController::OnArray() {
  Walker* w = Top();
  std::string node;
  if (w == nullptr) {
    std::string root = NextIndexText(counter_);
    node = NewNode(root, Tuples::kNodeValueRecord, kValue, Tuples::kArrayLink);
  } else if (!w->array) {
    if (w->trait) ThrowUnsupported(VELRUN_TAG(6));
    ++w->depth;
    node = NewNode(w->subject, Tuples::kPropertyRecord, w->path, Tuples::kArrayLink);
  } else {
    ++w->depth;
    if (w->trait) {
      w->trait = false;
      w->PopStep();
    }
    if (w->depth == 1) return;  // the array itself
    if (w->depth != 2) ThrowUnsupported(VELRUN_TAG(7));
    node = NewNode(w->subject, Tuples::kElementRecord, IndexText(w->index), Tuples::kArrayLink);
  }
  Push(true, std::move(node)).depth = 1;
}

void TupleProducingController::OnProperty(const Por::NameRef& name) {
  Walker* w = Top();
  if (w == nullptr) return;
  if (w->array) ThrowUnsupported(VELRUN_TAG(8));
  w->PushStep(name, kPropertySeparator);
}

void TupleProducingController::OnTrait(const Por::NameRef& name) {
  Walker* w = Top();
  if (w == nullptr) return;
  w->trait = true;
  w->PushStep(name, kTraitSeparator);
}

void TupleProducingController::EndUnit() {
  for (;;) {
    Walker* w = Top();
    if (w == nullptr) {  // the root ends
      counter_ = 0;
      return;
    }
    uint32_t depth = w->depth;
    if (depth == 1) {  // the walker's own unit ends: pop and pass the EndUnit on
      w->depth = 0;
      --top_;
      continue;
    }
    if (depth > 0) --w->depth;
    if (w->array && depth == 2) {
      if (w->pending.Type != Tuples::kEmptyRecord) {
        consumer_.Consume(w->pending);
        w->pending.Type = Tuples::kEmptyRecord;
      }
      w->element.clear();
      ++w->index;
    }
    if (!w->array || w->trait) {
      w->trait = false;
      w->PopStep();
    }
    return;
  }
}

}  // namespace

std::unique_ptr<Por::Util::UnitWalker> CreateTupleProducer(Tuples::TupleConsumer& consumer) {
  return std::make_unique<TupleProducingController>(consumer);
}

SubjectGuidDecorator::SubjectGuidDecorator(const Common::Guid& guid, Tuples::TupleConsumer& next)
    : subject_(MakeSubjectText(guid, "0")), next_(next) {
  copy_.Subject = subject_;
}

void SubjectGuidDecorator::Consume(const Tuples::Tuple& tuple) {
  copy_.Type = tuple.Type;
  copy_.Predicate = tuple.Predicate;
  copy_.Value = tuple.Value;
  copy_.ValueType = tuple.ValueType;
  next_.Consume(copy_);
}

}  // namespace Dml
