// Core::Script: a stored, replayable piece of work in serializable form. Its kind tells what it
// replays (1: a remote request, binding/request_script.h).
#ifndef VELRUN_BINDING_SCRIPT_H_
#define VELRUN_BINDING_SCRIPT_H_

#include <cstdint>

#include "serialization/serializable.h"

namespace Core {

class Script : public Serialization::Serializable {
 public:
  virtual uint32_t GetScriptKind() = 0;
};

}  // namespace Core

#endif  // VELRUN_BINDING_SCRIPT_H_
