#include "pybind/runtime/call_stack_interner.h"

#include <Python.h>
#include <frameobject.h>

// On 3.11 the running frames are read where the interpreter keeps them: the public calls make a
// frame object for every frame they pass, which a deep stack paid on every capture.
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
#define VELRUN_INTERPRETER_FRAMES 1
#ifndef Py_BUILD_CORE
#define Py_BUILD_CORE 1
#define VELRUN_BUILD_CORE_DEFINED 1
#endif
#include <internal/pycore_frame.h>
#ifdef VELRUN_BUILD_CORE_DEFINED
#undef Py_BUILD_CORE
#undef VELRUN_BUILD_CORE_DEFINED
#endif
#endif

#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pybind/runtime/error_translation.h"

namespace PyBind {
namespace {

// A stack's identity: per frame, its code object and its current instruction (an offset or the
// instruction's address in the code object).
using FrameKey = std::pair<PyCodeObject*, intptr_t>;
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
    // Captures come in runs from one place: the last stack is compared as the frames are read.
    if (ReadKey()) return last_->second;
    if (key_.empty()) return std::make_shared<const PythonCallStack>(GetPythonCallStack(tag));
    auto found = stacks_.find(key_);
    if (found == stacks_.end()) {
      // Bounded: a program that goes through ever new stacks starts again from none.
      if (stacks_.size() >= kMaxStacks) Clear();
      auto stack = std::make_shared<const PythonCallStack>(GetPythonCallStack(tag));
      for (const FrameKey& frame_key : key_) Py_INCREF(frame_key.first);
      found = stacks_.emplace(key_, stack).first;
    }
    last_ = &*found;
    return found->second;
  }

 private:
  static constexpr size_t kMaxStacks = 4096;

  // True when the running frames are the last stack's; else their key is in key_ (empty when no
  // frame runs), innermost first.
  bool ReadKey() {
    key_.clear();
#ifdef VELRUN_INTERPRETER_FRAMES
    // Every frame counts, also one still being set up, which the stack's text leaves out: such
    // a key is a record of its own with the same text, which mem_stat groups with its twin.
    const StackKey* last = last_ != nullptr ? &last_->first : nullptr;
    size_t depth = 0;
    for (_PyInterpreterFrame* frame = PyThreadState_Get()->cframe->current_frame; frame != nullptr;
         frame = frame->previous, ++depth) {
      const FrameKey frame_key(frame->f_code, reinterpret_cast<intptr_t>(frame->prev_instr));
      if (last != nullptr) {
        if (depth < last->size() && (*last)[depth] == frame_key) continue;
        key_.assign(last->begin(), last->begin() + static_cast<ptrdiff_t>(depth));
        last = nullptr;
      }
      key_.push_back(frame_key);
    }
    if (last == nullptr) return false;
    if (depth == last->size()) return true;
    key_.assign(last->begin(), last->begin() + static_cast<ptrdiff_t>(depth));
    return false;
#else
    PyFrameObject* frame = PyEval_GetFrame();
    if (frame != nullptr) Py_INCREF(frame);
    while (frame != nullptr) {
      PyCodeObject* code = PyFrame_GetCode(frame);
      key_.emplace_back(code, PyFrame_GetLasti(frame));
      Py_DECREF(code);  // the frame keeps its code alive while this call runs
      PyFrameObject* back = PyFrame_GetBack(frame);
      Py_DECREF(frame);
      frame = back;
    }
    return last_ != nullptr && key_ == last_->first;
#endif
  }

  void Clear() {
    last_ = nullptr;
    for (const auto& entry : stacks_) {
      for (const FrameKey& frame_key : entry.first) Py_DECREF(frame_key.first);
    }
    stacks_.clear();
  }

  using Stacks = std::unordered_map<StackKey, std::shared_ptr<const PythonCallStack>, StackKeyHash>;
  Stacks stacks_;
  const Stacks::value_type* last_ = nullptr;  // the stack found last
  StackKey key_;                              // reused between calls
};

}  // namespace

std::shared_ptr<const PythonCallStack> GetInternedPythonCallStack(Common::LineTag tag) {
  // Never destroyed: its references must not be dropped after the interpreter is gone.
  static Interner* interner = new Interner;
  return interner->Get(tag);
}

}  // namespace PyBind
