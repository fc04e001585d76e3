// A unit that an asynchronous operation may need after its starter has returned: the holder shares
// it, so a caller's unit that must outlive the call is copied into one first.
#ifndef VELRUN_POR_SAFE_UNIT_HOLDER_H_
#define VELRUN_POR_SAFE_UNIT_HOLDER_H_

#include <memory>
#include <utility>

#include "por/module_error.h"
#include "por/view.h"

namespace Por {
namespace View {

class SafeUnitHolder {
 public:
  // Throws 0xFA000B for a null unit.
  explicit SafeUnitHolder(std::shared_ptr<const Unit> unit) : unit_(std::move(unit)) {
    if (!unit_) Util::ThrowNullUnit();
  }

  const Unit& Get() const { return *unit_; }
  const std::shared_ptr<const Unit>& GetShared() const { return unit_; }

 private:
  std::shared_ptr<const Unit> unit_;
};

}  // namespace View
}  // namespace Por

#endif  // VELRUN_POR_SAFE_UNIT_HOLDER_H_
