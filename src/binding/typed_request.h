// Binding::Detail::RequestImpl: the typed request of one remote method, one argument slot per
// parameter in declaration order. A slot keeps a copy of the argument taken when the request is
// made; a non-const reference parameter also keeps the caller's variable, into which the reply is
// read (the variable must outlive the request's job). Binding::Detail::MakeTypedRequest is what the
// request factories of the generated interfaces call.
#ifndef VELRUN_BINDING_TYPED_REQUEST_H_
#define VELRUN_BINDING_TYPED_REQUEST_H_

#include <array>
#include <cstdint>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "binding/arguments.h"
#include "binding/method_descriptor.h"
#include "binding/request_base.h"
#include "binding/routine.h"
#include "common/trace.h"

namespace Binding {
namespace Detail {

// The slot of a parameter declared as P: by value, by const reference or by non-const reference.
template <class P>
struct ArgumentSlot {
  using Value = std::decay_t<P>;
  static constexpr bool kOutput = std::is_lvalue_reference<P>::value && !std::is_const<std::remove_reference_t<P>>::value;
  using Target = std::conditional_t<kOutput, Value*, std::nullptr_t>;

  ArgumentSlot(P argument, const char* slot_name, int32_t slot_code)
      : captured(argument), name(slot_name), code(slot_code) {
    if constexpr (kOutput) target = &argument;
  }

  Value captured;
  Target target{};
  // An output read from the reply, not yet handed to `target` (when `has_pending`).
  std::conditional_t<kOutput, Value, std::nullptr_t> pending{};
  bool has_pending = false;
  const char* name;
  int32_t code;
};

template <class... Params>
class RequestImpl final : public RequestBase {
 public:
  static constexpr size_t kCount = sizeof...(Params);
  using Names = std::array<const char*, kCount>;
  using Codes = std::array<int32_t, kCount>;

  RequestImpl(const MethodDescriptor& descriptor, const Names& names, const Codes& codes, Params... arguments)
      : RequestImpl(descriptor, names, codes, std::index_sequence_for<Params...>(),
                    std::forward<Params>(arguments)...) {}

  // Writes every argument whose code is written (binding/routine.h), in declaration order.
  void Serialize(Serialization::Serializer& serializer) override {
    std::apply([&](auto&... slot) { (WriteSlot(serializer, slot), ...); }, slots_);
  }

  // Reads the output arguments; one that cannot be read keeps its value.
  void Deserialize(Serialization::Deserializer& deserializer) override {
    ReadResults(deserializer);
    CommitResults();
  }
  void ReadResults(Serialization::Deserializer& deserializer) override {
    std::apply([&](auto&... slot) { (ReadSlot(deserializer, slot), ...); }, slots_);
  }
  void CommitResults() override {
    std::apply([&](auto&... slot) { (CommitSlot(slot), ...); }, slots_);
  }

 private:
  template <size_t... I>
  RequestImpl(const MethodDescriptor& descriptor, const Names& names, const Codes& codes, std::index_sequence<I...>,
              Params... arguments)
      : RequestBase(descriptor), slots_(ArgumentSlot<Params>(std::forward<Params>(arguments), names[I], codes[I])...) {}

  template <class Slot>
  static void WriteSlot(Serialization::Serializer& serializer, const Slot& slot) {
    if (!IsWrittenCode(slot.code)) return;
    WriteArgument(serializer, Serialization::EntryInfo(slot.name), slot.captured);
  }

  template <class Slot>
  static void ReadSlot(Serialization::Deserializer& deserializer, Slot& slot) {
    if constexpr (Slot::kOutput) {
      slot.has_pending = false;
      if (!IsReadCode(slot.code)) return;
      ReadGuarded([&] {
        typename Slot::Value read{};
        ReadArgument(deserializer, Serialization::EntryInfo(slot.name), read);
        slot.pending = std::move(read);
        slot.has_pending = true;
      });
    }
  }

  template <class Slot>
  static void CommitSlot(Slot& slot) {
    if constexpr (Slot::kOutput) {
      if (slot.has_pending) *slot.target = std::move(slot.pending);
      slot.pending = typename Slot::Value{};
      slot.has_pending = false;
    }
  }

  std::tuple<ArgumentSlot<Params>...> slots_;
};

// The request of one call, every argument with code 0. A Common::Error raised while it is made is
// traced at level 1 and gives no request (the access point then refuses it).
template <class... Params>
std::unique_ptr<Request> MakeTypedRequest(const MethodDescriptor& descriptor,
                                          const std::array<const char*, sizeof...(Params)>& names,
                                          Params... arguments) {
  try {
    return std::make_unique<RequestImpl<Params...>>(descriptor, names, std::array<int32_t, sizeof...(Params)>{},
                                                    std::forward<Params>(arguments)...);
  } catch (const Common::Error& error) {
    Common::TraceError(1, error);
    return nullptr;
  }
}

}  // namespace Detail
}  // namespace Binding

#endif  // VELRUN_BINDING_TYPED_REQUEST_H_
