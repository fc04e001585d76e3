#include "pybind/runtime/call_stack_interner.h"

#include <Python.h>
#include <frameobject.h>

#include <unordered_map>
#include <utility>
#include <vector>

#include "pybind/runtime/error_translation.h"

namespace PyBind {
namespace {

// A stack's identity: per frame, its code object and the offset of its current instruction.
using FrameKey = std::pair<PyCodeObject*, int>;
using StackKey = std::vector<FrameKey>;

// The depth and the innermost frames only: stacks that differ further out share a bucket, and the
// comparison of whole keys tells them apart. Hashing every frame made a deep stack pay for it twice.
struct StackKeyHash {
  static constexpr size_t kHashedFrames = 8;
  size_t operator()(const StackKey& key) const {
    size_t hash = key.size();
    const size_t hashed = key.size() < kHashedFrames ? key.size() : kHashedFrames;
    for (size_t i = 0; i < hashed; ++i) {
      hash ^= std::hash<const void*>()(key[i].first) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
      hash ^= static_cast<size_t>(key[i].second) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
    }
    return hash;
  }
};

// Touched only under the interpreter lock. Each stored key holds a reference to its code objects,
// so that an address in it cannot be reused by another code object while it is stored.
class Interner {
 public:
  std::shared_ptr<const PythonCallStack> Get(Common::LineTag tag) {
    PyFrameObject* frame = PyEval_GetFrame();
    if (frame == nullptr) return std::make_shared<const PythonCallStack>(GetPythonCallStack(tag));
    key_.clear();
    Py_INCREF(frame);
    while (frame != nullptr) {
      PyCodeObject* code = PyFrame_GetCode(frame);
      key_.emplace_back(code, PyFrame_GetLasti(frame));
      Py_DECREF(code);  // the frame keeps its code alive while this call runs
      PyFrameObject* back = PyFrame_GetBack(frame);
      Py_DECREF(frame);
      frame = back;
    }
    auto found = stacks_.find(key_);
    if (found != stacks_.end()) return found->second;
    // Bounded: a program that goes through ever new stacks starts again from none.
    if (stacks_.size() >= kMaxStacks) Clear();
    auto stack = std::make_shared<const PythonCallStack>(GetPythonCallStack(tag));
    for (const FrameKey& frame_key : key_) Py_INCREF(frame_key.first);
    stacks_.emplace(key_, stack);
    return stack;
  }

 private:
  static constexpr size_t kMaxStacks = 4096;

  void Clear() {
    for (const auto& entry : stacks_) {
      for (const FrameKey& frame_key : entry.first) Py_DECREF(frame_key.first);
    }
    stacks_.clear();
  }

  std::unordered_map<StackKey, std::shared_ptr<const PythonCallStack>, StackKeyHash> stacks_;
  StackKey key_;  // reused between calls
};

}  // namespace

std::shared_ptr<const PythonCallStack> GetInternedPythonCallStack(Common::LineTag tag) {
  // Never destroyed: its references must not be dropped after the interpreter is gone.
  static Interner* interner = new Interner;
  return interner->Get(tag);
}

}  // namespace PyBind
