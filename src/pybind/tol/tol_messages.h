// The Tol family of queue messages (types 10 to 18): one per activity event that a listen passes
// on, with the activity id and, for most events, a value.
//
// Built on the thread that delivers the change, from a unit the channel copied; the value becomes a
// Python-visible root (tracked by the unit memory monitor under the listen's action id) only when a
// script first reads the message.
#ifndef VELRUN_PYBIND_TOL_TOL_MESSAGES_H_
#define VELRUN_PYBIND_TOL_TOL_MESSAGES_H_

#include <cstdint>
#include <memory>

#include "common/guid.h"
#include "por/construction.h"
#include "pybind/services/message.h"
#include "pybind/units/unit_handle.h"

namespace PyBind {

// Attributes "activity_id" (a Guid) and "value" (a Unit, None without one). Text:
// "<name id='ID' action='N'/>", or with a value the element around the value's flat text.
class TolMessage final : public MessageBase {
 public:
  // `name` is one of the static event names ("activity-started", ...); `value` may be null.
  TolMessage(uint32_t type, const char* name, uint64_t action_id, const Common::GuidTemplate& connection_id,
             const Common::Guid& activity_id, std::unique_ptr<Por::Construction::Unit> value);

  boost::python::object Render() const override;
  const char* GetName() const { return name_; }
  const Common::Guid& GetActivityId() const { return activity_id_; }
  // The value before or after a script read it; null without one.
  const Por::View::Unit* GetValue() const;

 private:
  // Moves the owned value into its handle, once; needs the interpreter lock.
  void Materialise() const;
  boost::python::object ValueObject() const;

  const char* const name_;
  const Common::Guid activity_id_;
  mutable std::unique_ptr<Por::Construction::Unit> value_;
  mutable UnitHandle handle_;
};

}  // namespace PyBind

#endif  // VELRUN_PYBIND_TOL_TOL_MESSAGES_H_
