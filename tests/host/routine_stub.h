// The pieces of the test host's component stubs: a stub whose routines a function builds by method
// id, and the routine of one typed method.
#ifndef VELRUN_TESTS_HOST_ROUTINE_STUB_H_
#define VELRUN_TESTS_HOST_ROUTINE_STUB_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "binding/arguments.h"
#include "binding/routine.h"
#include "core/dispatcher_impl.h"

namespace velrun_test_host {

// What a stub needs to build one routine.
struct Call {
  const uint8_t* bytes;
  uint32_t count;
  uint64_t version;
  std::weak_ptr<Core::CompletionHandler> completion;
};

// The routine reads its arguments from the call's bytes when it is made.
template <class... Values>
std::unique_ptr<Binding::Detail::RoutineImpl<Values...>> MakeTypedRoutine(
    const char* interface_name, const char* method, const Call& call,
    const std::array<const char*, sizeof...(Values)>& names,
    typename Binding::Detail::RoutineImpl<Values...>::Body body,
    typename Binding::Detail::RoutineImpl<Values...>::Results results) {
  using Routine = Binding::Detail::RoutineImpl<Values...>;
  return std::make_unique<Routine>(interface_name, method, call.version, call.completion, call.bytes, call.count,
                                   names, typename Routine::Codes{}, std::move(body), std::move(results));
}

template <class... Values>
std::unique_ptr<Core::Routine> MakeRoutine(const char* interface_name, const char* method, const Call& call,
                                           const std::array<const char*, sizeof...(Values)>& names,
                                           typename Binding::Detail::RoutineImpl<Values...>::Body body,
                                           typename Binding::Detail::RoutineImpl<Values...>::Results results) {
  return MakeTypedRoutine<Values...>(interface_name, method, call, names, std::move(body), std::move(results));
}

// Writes one output argument of a routine's reply.
template <class T>
void WriteOutput(Serialization::Serializer& s, const char* name, const T& value) {
  Binding::WriteArgument(s, Serialization::EntryInfo(name), value);
}

// A stub whose routines come from `build`; a method it has none for is unknown (0xAD000B).
class Stub final : public Core::ComponentStub {
 public:
  using Build = std::function<std::unique_ptr<Core::Routine>(uint32_t method, const Call& call)>;
  Stub(const Core::ComponentInfo& info, Build build) : info_(info), build_(std::move(build)) {}

  const Core::ComponentInfo& GetInfo() override { return info_; }
  void Dispatch(std::unique_ptr<Core::Routine>& out, uint32_t method_id, const uint8_t* bytes, uint32_t count,
                uint64_t version, std::weak_ptr<Core::CompletionHandler> completion) override;

 private:
  const Core::ComponentInfo& info_;
  Build build_;
};

}  // namespace velrun_test_host

#endif  // VELRUN_TESTS_HOST_ROUTINE_STUB_H_
