#include "pybind/units/unit_monitor.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/number_format.h"
#include "common/text.h"
#include "por/util/binary_data.h"
#include "por/util/copy_unit.h"
#include "por/util/properties.h"
#include "por/util/value_access.h"
#include "pybind/runtime/call_stack_interner.h"
#include "pybind/runtime/error_translation.h"
#include "pybind/runtime/runtime.h"
#include "pybind/units/flat_text.h"
#include "pycommon/console_trace.h"
#include "pycommon/error_codes.h"
#include "pycommon/message_format.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/units/unit_monitor.cpp");

constexpr uint64_t kNotSized = ~uint64_t{0};

struct Entry {
  uint64_t uses = 0;  // none: a released entry
  std::weak_ptr<const Por::View::Unit> unit;
  const void* node = nullptr;  // the root's identity: alive while uses last, as its handles hold it
  bool shared = false;
  uint32_t allocator = 0;
  uint64_t action = 0;
  std::shared_ptr<const PythonCallStack> stack;
  uint64_t size = kNotSized;  // kNotSized until a report sizes it
};

// A sized root and how many live entries hold it: the totals count it once.
struct Sized {
  uint64_t entries = 0;
  uint64_t size = 0;
};

// The entries by rising id. A released entry stays as a gap (no uses) until the entries after it go
// too or gaps make up half of them: units mostly go in the reverse order of their making, so the
// vector rarely holds more than the live entries and a few gaps.
struct Monitor {
  uint64_t last_id = 0;
  size_t gaps = 0;
  std::vector<std::pair<uint64_t, Entry>> entries;
  std::unordered_map<const void*, Sized> sized;

  Entry* Find(uint64_t id) {
    auto it = std::lower_bound(entries.begin(), entries.end(), id,
                               [](const std::pair<uint64_t, Entry>& e, uint64_t key) { return e.first < key; });
    return it != entries.end() && it->first == id && it->second.uses != 0 ? &it->second : nullptr;
  }
  // After an entry's uses reached zero.
  void Drop(Entry& entry) {
    entry = Entry{};
    ++gaps;
    while (!entries.empty() && entries.back().second.uses == 0) {
      entries.pop_back();
      --gaps;
    }
    if (gaps > 16 && 2 * gaps > entries.size()) {
      entries.erase(std::remove_if(entries.begin(), entries.end(),
                                   [](const std::pair<uint64_t, Entry>& e) { return e.second.uses == 0; }),
                    entries.end());
      gaps = 0;
    }
  }
  bool IsEmpty() const { return entries.empty(); }
  // An empty monitor as a new one is, its storage kept.
  void Reset() {
    last_id = 0;
    gaps = 0;
    entries.clear();
    sized.clear();
  }
};

// An empty monitor whose entries took at most this many is kept for the next units: a script that
// makes and drops one unit at a time makes no monitor per unit.
constexpr size_t kKeptEntries = 1024;

// The current monitor (none while nothing is tracked) and the totals, which outlive it.
std::mutex lock;
std::unique_ptr<Monitor> current;
uint64_t total_now = 0;
uint64_t total_max = 0;

// Under the lock: the entry's size taken, its root counted once in the totals.
void SizeEntry(Monitor& monitor, Entry& entry) {
  const std::shared_ptr<const Por::View::Unit> unit = entry.unit.lock();
  entry.size = unit != nullptr ? Por::Util::GetBinaryDataSize(*unit) : 0;
  Sized& sized = monitor.sized[entry.node];
  if (sized.entries++ == 0) {
    sized.size = entry.size;
    total_now += entry.size;
  }
}

// Under the lock, as a sized entry goes.
void UnsizeEntry(Monitor& monitor, const Entry& entry) {
  auto it = monitor.sized.find(entry.node);
  if (it == monitor.sized.end() || --it->second.entries != 0) return;
  total_now -= it->second.size;
  monitor.sized.erase(it);
}

// What a credentials unit shows in place of its password.
constexpr char16_t kPasswordMark[] = u"********";

void RedactPasswords(Por::Construction::Unit& unit, Por::Construction::UnitFactory& factory) {
  if (!Por::Util::IsComposite(unit)) return;
  const Por::NameRef password("Password");
  if (Por::Util::FindConstructionProperty(unit, password) != nullptr) {
    Por::Util::RemoveProperty(unit, password);
    Por::Util::AddProperty(unit, password, factory.CreateString(kPasswordMark), factory);
  }
  std::vector<Por::Construction::Unit*> children;
  auto each = Por::MakeProcessor<Por::Construction::Property>([&](Por::Construction::Property& property) {
    children.push_back(&property.GetUnit());
    return false;
  });
  Por::Util::EnumerateConstructionProperties(unit, each);
  for (Por::Construction::Unit* child : children) RedactPasswords(*child, factory);
}

// The unit's flat text, a credentials unit with its password replaced by a mark.
Common::WString UnitText(const Por::View::Unit& unit, uint32_t allocator) {
  RuntimeHolder runtime(VELRUN_TAG(1));
  Por::Construction::UnitFactory& factory = *runtime.GetUnitFactory();
  if (allocator != kAllocCredentials)
    return RenderFlatText(unit, TextFormatOptions(), runtime.GetFlatFactory(), factory);
  std::unique_ptr<Por::Construction::Unit> copy = Por::Util::CopyUnit(unit, factory);
  RedactPasswords(*copy, factory);
  return RenderFlatText(*copy, TextFormatOptions(), runtime.GetFlatFactory(), factory);
}

void TraceLeak(const Por::View::Unit& unit, uint32_t allocator, uint64_t action, const PythonCallStack& stack) {
  const Common::WString text =
      FormatMessage(Common::Msg::PyMemoryLeak, {Common::WidenBytes(Common::SignedDecimalText(static_cast<int32_t>(allocator))),
                                                Common::DecimalWText(action), UnitText(unit, allocator)});
  TraceErrorUntagged(MakePythonStackError(VELRUN_TAG(2), kPyErrHandled, kErrorInternal, text, stack));
}

struct Group {
  uint64_t size = 0;
  uint64_t count = 0;
  std::vector<uint64_t> ids;
  std::unordered_set<const void*> nodes;
  void Add(uint64_t id, const Entry& entry) {
    if (nodes.insert(entry.node).second) size += entry.size;
    ++count;
    ids.push_back(id);
  }
};

struct Frame {
  std::string stack;
  Group all;
  std::map<uint64_t, Group> actions;
};

// [1,2] / ['1:3',7]: runs of three or more consecutive ids as a quoted range.
std::string IdSet(const std::vector<uint64_t>& ids) {
  std::string text = "[";
  for (size_t i = 0; i < ids.size();) {
    size_t end = i + 1;
    while (end < ids.size() && ids[end] == ids[end - 1] + 1) ++end;
    if (i != 0) text += ",";
    if (end - i >= 3) {
      text += "'" + Common::DecimalText(ids[i]) + ":" + Common::DecimalText(ids[end - 1]) + "'";
    } else {
      for (size_t k = i; k < end; ++k) text += (k == i ? "" : ",") + Common::DecimalText(ids[k]);
    }
    i = end;
  }
  return text + "]";
}

}  // namespace

UnitMonitorRecord::UnitMonitorRecord(uint32_t allocator, uint64_t action_id)
    : allocator_(allocator), action_id_(action_id) {
  if (allocator_ != kAllocUntracked) stack_ = GetInternedPythonCallStack(VELRUN_TAG(3));
}

uint64_t UnitAllocationsRegister(const std::shared_ptr<const Por::View::Unit>& root, const UnitMonitorRecord& record,
                                 bool shared) {
  if (record.GetAllocator() == kAllocUntracked || root == nullptr) return 0;
  std::lock_guard<std::mutex> hold(lock);
  if (current == nullptr) current = std::make_unique<Monitor>();
  const uint64_t id = ++current->last_id;
  current->entries.emplace_back(id, Entry{1, root, root.get(), shared, record.GetAllocator(), record.GetActionId(),
                                          record.GetStack(), kNotSized});
  return id;
}

void UnitAllocationsAddRef(uint64_t id) {
  if (id == 0) return;
  std::lock_guard<std::mutex> hold(lock);
  if (current == nullptr) return;
  if (Entry* entry = current->Find(id)) ++entry->uses;
}

void UnitAllocationsRelease(uint64_t id) {
  if (id == 0) return;
  std::shared_ptr<const Por::View::Unit> alive;
  Entry gone;
  {
    std::lock_guard<std::mutex> hold(lock);
    if (current == nullptr) return;
    Entry* entry = current->Find(id);
    if (entry == nullptr || --entry->uses != 0) return;
    if (entry->size != kNotSized) UnsizeEntry(*current, *entry);
    if (!entry->shared) alive = entry->unit.lock();
    if (alive != nullptr) gone = std::move(*entry);
    current->Drop(*entry);
    if (current->IsEmpty()) {
      if (current->entries.capacity() > kKeptEntries) {
        current.reset();
      } else {
        current->Reset();
      }
    }
  }
  if (alive == nullptr) return;
  try {
    static const PythonCallStack kNoStack;
    TraceLeak(*alive, gone.allocator, gone.action, gone.stack != nullptr ? *gone.stack : kNoStack);
  } catch (...) {
    // A diagnostic: a leak that cannot be described (the runtime is gone) is not traced.
  }
}

std::string UnitAllocationsReport() {
  std::vector<Frame> frames;
  uint64_t now = 0;
  uint64_t max = 0;
  {
    std::lock_guard<std::mutex> hold(lock);
    if (current != nullptr) {
      // Sizes not taken yet are taken now, of the units still alive (a gone one counts nothing).
      for (auto& [id, entry] : current->entries) {
        if (entry.uses == 0 || entry.size != kNotSized) continue;
        SizeEntry(*current, entry);
      }
      total_max = std::max(total_max, total_now);
      std::map<const PythonCallStack*, size_t> by_record;
      std::map<std::string, size_t> by_text;
      for (const auto& [id, entry] : current->entries) {
        if (entry.uses == 0) continue;
        auto known = by_record.find(entry.stack.get());
        if (known == by_record.end()) {
          std::string text = entry.stack != nullptr ? Common::ToUtf8(entry.stack->ToText("|")) : std::string();
          auto found = by_text.emplace(text, frames.size());
          if (found.second) frames.push_back(Frame{std::move(text), {}, {}});
          known = by_record.emplace(entry.stack.get(), found.first->second).first;
        }
        Frame& frame = frames[known->second];
        frame.all.Add(id, entry);
        frame.actions[entry.action].Add(id, entry);
      }
    }
    now = total_now;
    max = total_max;
  }
  std::stable_sort(frames.begin(), frames.end(), [](const Frame& a, const Frame& b) {
    if (a.all.size != b.all.size) return a.all.size > b.all.size;
    return a.stack < b.stack;
  });
  const std::string i = "    ";
  const std::string j = "        ";
  std::string text = "{\n'total_allocated_size_max': " + Common::DecimalText(max) +
                     ",\n'total_allocated_size_now': " + Common::DecimalText(now) + ",\n";
  if (frames.empty()) return text + "'frames': []\n}";
  text += "'frames': [{\n";
  for (size_t f = 0; f < frames.size(); ++f) {
    const Frame& frame = frames[f];
    if (f != 0) text += ",\n{\n";
    text += i + "'stack': r'" + frame.stack + "',\n";
    text += i + "'allocated_size': " + Common::DecimalText(frame.all.size) + ",\n";
    text += i + "'objects_count': " + Common::DecimalText(frame.all.count) + ",\n";
    text += i + "'objects_ids': " + IdSet(frame.all.ids) + ",\n";
    if (frame.actions.size() >= 2 || frame.actions.begin()->first != 0) {
      std::vector<std::pair<uint64_t, const Group*>> actions;
      for (const auto& [action, group] : frame.actions) actions.emplace_back(action, &group);
      std::stable_sort(actions.begin(), actions.end(),
                       [](const auto& a, const auto& b) { return a.second->size > b.second->size; });
      text += i + "'details': [{\n";
      for (size_t a = 0; a < actions.size(); ++a) {
        const Group& group = *actions[a].second;
        if (a != 0) text += i + ",\n{\n";
        text += j + "'action_id': " + Common::DecimalText(actions[a].first) + ",\n";
        text += j + "'allocated_size': " + Common::DecimalText(group.size) + ",\n";
        text += j + "'objects_count': " + Common::DecimalText(group.count) + ",\n";
        text += j + "'objects_ids': " + IdSet(group.ids) + ",\n";
        text += i + "}";
      }
      text += "]\n";
    }
    text += "}";
  }
  return text + "]}";
}

std::string UnitAllocationsObjectText(uint64_t id) {
  std::shared_ptr<const Por::View::Unit> unit;
  uint32_t allocator = 0;
  {
    std::lock_guard<std::mutex> hold(lock);
    if (current == nullptr || id == 0) return std::string();
    const Entry* entry = current->Find(id);
    if (entry == nullptr) return std::string();
    unit = entry->unit.lock();
    allocator = entry->allocator;
  }
  if (unit == nullptr) return std::string();
  return Common::ToUtf8(UnitText(*unit, allocator));
}

}  // namespace PyBind
