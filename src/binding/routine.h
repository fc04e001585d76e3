// The serving side of one remote call. Core::Routine is a call built by a component stub from the
// request's bytes; Core::CompletionHandler receives its reply. Binding::Detail::RoutineBase runs
// the call and writes the reply body ("reply_<Interface>_<Method>" with "result" first, then the
// output arguments on success); Binding::Detail::RoutineImpl reads the arguments from the request
// body when it is made and calls the implementation with them.
#ifndef VELRUN_BINDING_ROUTINE_H_
#define VELRUN_BINDING_ROUTINE_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "binding/access_point.h"
#include "binding/arguments.h"
#include "common/error.h"
#include "common/types.h"
#include "serialization/xml_packet.h"

namespace Core {

class CompletionHandler {
 public:
  // `bytes` is null when there is no reply body.
  virtual void OnComplete(const Common::Error& result, const uint8_t* bytes, uint32_t count) = 0;
  virtual ~CompletionHandler() = default;
};

class Routine {
 public:
  virtual ~Routine() = default;
  // Runs the call once and completes the handler (when it still exists); gives the call's result.
  virtual Common::Error Run() = 0;
  // Throws 0xB9001A "Access is denied." (field "Method": "<Interface>::<Method>") when `role`
  // refuses the method.
  virtual void CheckAccess(Binding::ServerRole& role) = 0;
};

}  // namespace Core

namespace Binding {

constexpr uint32_t kErrorUnhandledRoutineException = 0xAD000F;
constexpr uint32_t kErrorRoutineSerializeFailed = 0xAD0010;
constexpr uint32_t kErrorAccessDenied = 0xB9001A;

// The error kind of access refusals: the narrow field "Method".
const Common::ErrorFieldsKind& MethodErrorKind();

namespace Detail {

class RoutineBase : public Core::Routine, public Common::NonCopyable {
 public:
  RoutineBase(std::string interface_name, std::string method_name, uint64_t version,
              std::weak_ptr<Core::CompletionHandler> completion);

  Common::Error Run() override;
  void CheckAccess(ServerRole& role) override;

  uint64_t GetVersion() const { return version_; }

 protected:
  // Calls the implementation with the arguments read.
  virtual Common::Error Call() = 0;
  // Writes the output arguments.
  virtual void WriteResults(Serialization::Serializer& serializer) = 0;

  std::string interface_name_;
  std::string method_name_;
  uint64_t version_;

 private:
  std::weak_ptr<Core::CompletionHandler> completion_;
};

// Marshalling codes of an argument: written into a request unless 2 or 6, read from a reply or a
// request body unless 1 or 5, and only 0 to 3 at all.
inline bool IsWrittenCode(int32_t code) { return code >= 0 && code <= 3 && code != 2; }
inline bool IsReadCode(int32_t code) { return code >= 0 && code <= 3 && code != 1; }

// A routine over argument values of types Values...: the arguments are read at construction
// (each read that fails leaves its initial value), `call` runs the implementation and `results`
// writes the output arguments.
template <class... Values>
class RoutineImpl final : public RoutineBase {
 public:
  static constexpr size_t kCount = sizeof...(Values);
  using Arguments = std::tuple<Values...>;
  using Names = std::array<const char*, kCount>;
  using Codes = std::array<int32_t, kCount>;
  using Body = std::function<Common::Error(Arguments&)>;
  using Results = std::function<void(Serialization::Serializer&, Arguments&)>;

  // Throws the deserializer's Common::Error when the bytes are not an XML packet holding the
  // element "request_<Interface>_<Method>".
  RoutineImpl(std::string interface_name, std::string method_name, uint64_t version,
              std::weak_ptr<Core::CompletionHandler> completion, const uint8_t* bytes, uint32_t count,
              const Names& names, const Codes& codes, Body call, Results results)
      : RoutineBase(std::move(interface_name), std::move(method_name), version, std::move(completion)),
        names_(names),
        codes_(codes),
        call_(std::move(call)),
        results_(std::move(results)) {
    std::unique_ptr<Serialization::XMLPacketDeserializer> reader =
        Serialization::XMLPacketDeserializer::Create(bytes, count, version);
    const Serialization::EntryInfo element("request_" + interface_name_ + "_" + method_name_);
    reader->BeginEntry(element);
    ReadAll(*reader, std::index_sequence_for<Values...>());
    reader->EndEntry(element);
  }

  const Arguments& arguments() const { return arguments_; }

 protected:
  Common::Error Call() override { return call_(arguments_); }
  void WriteResults(Serialization::Serializer& serializer) override {
    if (results_) results_(serializer, arguments_);
  }

 private:
  template <size_t... I>
  void ReadAll(Serialization::Deserializer& reader, std::index_sequence<I...>) {
    (ReadOne<I>(reader), ...);
  }

  template <size_t I>
  void ReadOne(Serialization::Deserializer& reader) {
    // What the client wrote into the request.
    if (!IsWrittenCode(codes_[I])) return;
    using Value = std::tuple_element_t<I, Arguments>;
    ReadGuarded([&] {
      Value read{};
      ReadArgument(reader, Serialization::EntryInfo(names_[I]), read);
      std::get<I>(arguments_) = std::move(read);
    });
  }

  Names names_;
  Codes codes_;
  Body call_;
  Results results_;
  Arguments arguments_{};
};

}  // namespace Detail
}  // namespace Binding

#endif  // VELRUN_BINDING_ROUTINE_H_
