// The progress callback component (186, "Progresses") on the wire: the stub that builds the
// routines of SetProgress (1) and Callback (2) over the process-wide endpoint, the codec of a
// progress record argument, and the client half (the requests a service sends).
//
// A progress argument is the element named after it holding "Total", "Current", "Message",
// "ApplicationData" and "Timestamp"; a record without "Timestamp" reads with time stamp 0, one
// that lacks any other field reads as a fresh record.
#ifndef VELRUN_CORE_PROGRESSES_STUB_H_
#define VELRUN_CORE_PROGRESSES_STUB_H_

#include <cstdint>
#include <memory>

#include "binding/dispatcher.h"
#include "binding/request.h"
#include "common/guid.h"
#include "core/progress.h"
#include "core/progresses.h"
#include "serialization/serializer.h"

namespace Core {

constexpr uint32_t kProgressesComponentId = 186;
constexpr uint32_t kSetProgressMethod = 1;
constexpr uint32_t kCallbackMethod = 2;
// A method of a component without a routine.
constexpr uint32_t kErrorUnknownComponentMethod = 0xAD000B;

void WriteArgument(Serialization::Serializer& serializer, const Serialization::EntryInfo& entry,
                   const Progress& progress);
void ReadArgument(Serialization::Deserializer& deserializer, const Serialization::EntryInfo& entry,
                  Progress& progress);

class ProgressesComponentStub final : public ComponentStub {
 public:
  // `progresses` is not owned and outlives the stub.
  explicit ProgressesComponentStub(Progresses* progresses) : progresses_(progresses) {}

  const ComponentInfo& GetInfo() override;
  // Methods 1 and 2; any other throws 0xAD000B "ERROR_UNKNOWN_COMPONENT_METHOD". A body that is not
  // the request's XML packet throws the deserializer's error.
  void Dispatch(std::unique_ptr<Routine>& out, uint32_t method_id, const uint8_t* bytes, uint32_t count,
                uint64_t version, std::weak_ptr<CompletionHandler> completion) override;

 private:
  Progresses* progresses_;
};

// The requests of a service to the component. `result` receives the reply's "result" map and must
// outlive the request's job.
std::unique_ptr<Binding::Request> MakeSetProgressRequest(const Common::Guid& job_id, const Progress& progress);
std::unique_ptr<Binding::Request> MakeCallbackRequest(const Common::Guid& job_id, const CallbackArguments& arguments,
                                                      CallbackArguments& result);

}  // namespace Core

#endif  // VELRUN_CORE_PROGRESSES_STUB_H_
