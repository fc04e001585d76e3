// Dml::Message: one change of one object, {before, after}: only after set for a creation, only
// before for a deletion, both for an update. A report delivers each object with only after set.
// An update's packed diff is made once per message, when a reader first asks for it; copies of the
// message share it, so the subscribers of one change do not each diff the object.
#ifndef VELRUN_DML_MESSAGE_H_
#define VELRUN_DML_MESSAGE_H_

#include <atomic>
#include <memory>
#include <mutex>

#include "por/unit_factory.h"
#include "por/view.h"

namespace Dml {

struct Message {
  Message() = default;
  Message(std::shared_ptr<const Por::View::Unit> before, std::shared_ptr<const Por::View::Unit> after);

  bool IsCreation() const { return !before && after; }
  bool IsUpdate() const { return before && after; }
  bool IsDeletion() const { return before && !after; }

  // Por::Util::CreatePackedDiff(*before, *after) of an update (both halves set), made by the first
  // caller on any thread and shared by the message and its copies. Halves set apart from the
  // constructor get a diff of their own on each call.
  std::shared_ptr<const Por::View::Unit> GetPackedDiff(Por::Construction::UnitFactory& factory) const;

  std::shared_ptr<const Por::View::Unit> before;
  std::shared_ptr<const Por::View::Unit> after;

 private:
  // The halves the diff is made from, held so that they stay the ones the message was made with.
  struct SharedDiff {
    SharedDiff(std::shared_ptr<const Por::View::Unit> b, std::shared_ptr<const Por::View::Unit> a)
        : before(std::move(b)), after(std::move(a)) {}
    std::shared_ptr<const Por::View::Unit> before;
    std::shared_ptr<const Por::View::Unit> after;
    // Set once `diff` is made. A mutex rather than std::call_once, whose completion costs a futex
    // system call every time, waiters or not.
    std::atomic<bool> made{false};
    std::mutex making;
    std::shared_ptr<const Por::View::Unit> diff;
  };
  std::shared_ptr<SharedDiff> diff_;
};

}  // namespace Dml

#endif  // VELRUN_DML_MESSAGE_H_
