// Dml::Message: one change of one object, {before, after}: only after set for a creation, only
// before for a deletion, both for an update. A report delivers each object with only after set.
#ifndef VELRUN_DML_MESSAGE_H_
#define VELRUN_DML_MESSAGE_H_

#include <memory>

#include "por/view.h"

namespace Dml {

struct Message {
  Message() = default;
  Message(std::shared_ptr<const Por::View::Unit> before, std::shared_ptr<const Por::View::Unit> after)
      : before(std::move(before)), after(std::move(after)) {}

  bool IsCreation() const { return !before && after; }
  bool IsUpdate() const { return before && after; }
  bool IsDeletion() const { return before && !after; }

  std::shared_ptr<const Por::View::Unit> before;
  std::shared_ptr<const Por::View::Unit> after;
};

}  // namespace Dml

#endif  // VELRUN_DML_MESSAGE_H_
