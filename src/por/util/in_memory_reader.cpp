#include "por/util/in_memory_reader.h"

#include <utility>
#include <vector>

#include "por/in_memory_unit.h"
#include "por/util/stream_parser.h"

namespace Por {
namespace Util {
namespace {

enum class Role { kNone, kRoot, kProperty, kTrait, kElement };

// A unit being read; the one of its three owners that its role uses holds it.
struct Frame {
  Role role = Role::kNone;
  std::unique_ptr<Construction::Unit> unit;
  std::unique_ptr<Construction::Property> property;
  std::unique_ptr<View::Trait> trait;
  TraitsHolder* traits = nullptr;
  CompositeValueHolder* composite = nullptr;
  ArrayValueHolder* array = nullptr;
  size_t first = 0;  // its first property or element on the waiting stack
};

// The builder's stacks, kept by each thread for its next stream (they are empty between streams),
// and the thread's name memo.
struct Stacks {
  Stream::NameMemo& names = Stream::ThreadNames();
  std::vector<Frame> frames;
  std::vector<std::unique_ptr<Construction::Property>> properties;  // waiting for their composites
  std::vector<std::unique_ptr<Construction::Unit>> elements;        // waiting for their arrays
  bool busy = false;

  void Clear() {
    frames.clear();
    properties.clear();
    elements.clear();
    constexpr size_t kKept = 1024;  // entries of each stack kept for the next stream
    if (frames.capacity() > kKept) std::vector<Frame>().swap(frames);
    if (properties.capacity() > kKept) std::vector<std::unique_ptr<Construction::Property>>().swap(properties);
    if (elements.capacity() > kKept) std::vector<std::unique_ptr<Construction::Unit>>().swap(elements);
  }
};

thread_local std::unique_ptr<Stacks> t_stacks;

// The thread's stacks for one reader, or stacks of its own should a reader ever run while another
// is reading; emptied when the reader is done.
class StacksLease {
 public:
  StacksLease() {
    if (t_stacks == nullptr) t_stacks = std::make_unique<Stacks>();
    stacks_ = t_stacks.get();
    if (stacks_->busy) {
      own_ = std::make_unique<Stacks>();
      stacks_ = own_.get();
    }
    stacks_->busy = true;
  }
  ~StacksLease() {
    stacks_->Clear();  // what a failed stream left
    stacks_->busy = false;
  }
  StacksLease(const StacksLease&) = delete;
  StacksLease& operator=(const StacksLease&) = delete;
  Stacks& Get() const { return *stacks_; }

 private:
  std::unique_ptr<Stacks> own_;
  Stacks* stacks_;
};

// Builds from the parser's events, every node in one arena. A unit's properties and elements wait
// on a stack until the unit's traits or end come, then move into a vector of their exact size.
class InMemoryBuilder {
 public:
  // Nodes take about three times the bytes of their stream; small streams more.
  explicit InMemoryBuilder(size_t stream_size) : arena_(UnitArena::Create(4 * stream_size + 64)) {}
  ~InMemoryBuilder() { arena_->ReleaseBuilder(); }
  InMemoryBuilder(const InMemoryBuilder&) = delete;
  InMemoryBuilder& operator=(const InMemoryBuilder&) = delete;

  std::unique_ptr<Construction::Unit> Release() { return std::move(result_); }
  Stream::NameMemo& Names() const { return lease_.Get().names; }

  void BeginUnit() {
    Frame& frame = frames_.emplace_back();
    frame.role = pending_ != Role::kNone ? pending_ : frames_.size() == 1 ? Role::kRoot : Role::kElement;
    pending_ = Role::kNone;
  }
  void EndUnit() {
    Frame& frame = frames_.back();
    Settle(frame);
    switch (frame.role) {
      case Role::kProperty: properties_.push_back(std::move(frame.property)); break;
      case Role::kElement: elements_.push_back(std::move(frame.unit)); break;
      case Role::kTrait: {
        std::unique_ptr<View::Trait> trait = std::move(frame.trait);
        frames_.pop_back();
        frames_.back().traits->Add(std::move(trait));  // keeps the set's order, drops duplicates
        return;
      }
      default: result_ = std::move(frame.unit); break;
    }
    frames_.pop_back();
  }
  void OnProperty(NameRef&& name) {
    pending_ = Role::kProperty;
    name_ = std::move(name);
  }
  void OnTrait(NameRef&& name) {
    Settle(frames_.back());
    pending_ = Role::kTrait;
    name_ = std::move(name);
  }
  void OnComposite() {
    frames_.back().composite = &Make<CompositeValueHolder>().Value();
    frames_.back().first = properties_.size();
  }
  void OnArray() {
    frames_.back().array = &Make<ArrayValueHolder>().Value();
    frames_.back().first = elements_.size();
  }
  void OnNil() { Make<NilValueHolder>(); }
  void OnError(Common::Error&& value) { Make<ComplexValueHolder<Common::Error>>(std::move(value)); }
  void OnString(Common::WString&& value) { Make<ComplexValueHolder<Common::WString>>(std::move(value)); }
  void OnGuid(const Common::Guid& value) { Make<ComplexValueHolder<Common::Guid>>(value); }
  void OnBlob(Blob&& value) { Make<ComplexValueHolder<Blob>>(std::move(value)); }
  template <class T>
  void OnScalar(T value) {
    Make<ScalarValueHolder<T>>(value);
  }
  void OnDouble(double value) { OnScalar(value); }
  void OnSQWord(int64_t value) { OnScalar(value); }
  void OnQWord(uint64_t value) { OnScalar(value); }
  void OnSDWord(int32_t value) { OnScalar(value); }
  void OnDWord(uint32_t value) { OnScalar(value); }
  void OnSWord(int16_t value) { OnScalar(value); }
  void OnWord(uint16_t value) { OnScalar(value); }
  void OnSByte(int8_t value) { OnScalar(value); }
  void OnByte(uint8_t value) { OnScalar(value); }
  void OnBoolean(bool value) { OnScalar(value); }

 private:
  // Makes the unit of the current frame, in the block of its property or trait if it is one.
  template <class H, class... A>
  Object<H>& Make(A&&... args) {
    Frame& frame = frames_.back();
    Object<H>* made;
    switch (frame.role) {
      case Role::kProperty: {
        std::unique_ptr<PropertyWith<H>> property(new (*arena_) PropertyWith<H>(std::move(name_), std::forward<A>(args)...));
        made = &property->Unit();
        frame.property = std::move(property);
        break;
      }
      case Role::kTrait: {
        std::unique_ptr<TraitWith<H>> trait(new (*arena_) TraitWith<H>(std::move(name_), std::forward<A>(args)...));
        made = &trait->Unit();
        frame.trait = std::move(trait);
        break;
      }
      default: {
        std::unique_ptr<Object<H>> unit(new (*arena_) Object<H>(std::forward<A>(args)...));
        made = unit.get();
        frame.unit = std::move(unit);
        break;
      }
    }
    frame.traits = &made->Traits();
    return *made;
  }

  // Moves the frame's waiting properties or elements into its value.
  void Settle(Frame& frame) {
    if (frame.composite != nullptr) {
      const auto count = static_cast<uint32_t>(properties_.size() - frame.first);
      frame.composite->Append(properties_.data() + frame.first, count, arena_);
      properties_.resize(frame.first);
      frame.composite = nullptr;
    } else if (frame.array != nullptr) {
      const auto count = static_cast<uint32_t>(elements_.size() - frame.first);
      frame.array->Append(elements_.data() + frame.first, count, arena_);
      elements_.resize(frame.first);
      frame.array = nullptr;
    }
  }

  StacksLease lease_;
  std::vector<Frame>& frames_ = lease_.Get().frames;
  std::vector<std::unique_ptr<Construction::Property>>& properties_ = lease_.Get().properties;
  std::vector<std::unique_ptr<Construction::Unit>>& elements_ = lease_.Get().elements;
  UnitArena* const arena_;  // the builder's reference; each node holds one more
  Role pending_ = Role::kNone;
  NameRef name_;  // of the pending property or trait
  std::unique_ptr<Construction::Unit> result_;
};

}  // namespace

std::unique_ptr<Construction::Unit> ReadBinaryDataToMemory(const uint8_t* data, size_t size) {
  InMemoryBuilder builder(size);
  Stream::StreamParser<InMemoryBuilder>(data, size, builder, builder.Names()).Parse();
  return builder.Release();
}

}  // namespace Util
}  // namespace Por
