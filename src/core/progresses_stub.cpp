#include "core/progresses_stub.h"

#include <utility>
#include <vector>

#include "binding/marshalling.h"
#include "binding/typed_request.h"
#include "common/message_catalogue.h"
#include "core/component_descriptions.h"

namespace Core {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("core/progresses_stub.cpp");
constexpr char kInterface[] = "Progresses";

using Serialization::EntryInfo;

Binding::MethodDescriptor Descriptor(uint32_t method, const char* name) {
  return Binding::DescribeMethod(kProgressesComponentId, method, kInterface, name, 1, 1);
}

}  // namespace

void WriteArgument(Serialization::Serializer& s, const EntryInfo& entry, const Progress& progress) {
  Serialization::SerializerScope scope(s, entry);
  s.WriteUInt32(EntryInfo("Total"), progress.GetTotal());
  s.WriteUInt32(EntryInfo("Current"), progress.GetCurrent());
  s.WriteWString(EntryInfo("Message"), progress.GetMessage());
  s.WriteBlob(EntryInfo("ApplicationData"), progress.GetApplicationData());
  s.WriteInt64(EntryInfo("Timestamp"), progress.GetTimestamp());
}

void ReadArgument(Serialization::Deserializer& d, const EntryInfo& entry, Progress& progress) {
  Serialization::DeserializerElementScope scope(d, entry);
  const uint32_t total = d.ReadUInt32(EntryInfo("Total"));
  const uint32_t current = d.ReadUInt32(EntryInfo("Current"));
  Common::WString message;
  d.ReadWString(EntryInfo("Message"), message);
  std::vector<uint8_t> data;
  d.ReadBlob(EntryInfo("ApplicationData"), data);
  int64_t timestamp = 0;
  Binding::ReadGuarded([&] { timestamp = d.ReadInt64(EntryInfo("Timestamp")); });
  Progress read;
  read.SetTotal(total);
  read.SetCurrent(current);
  read.SetMessage(message);
  if (!data.empty()) read.SetApplicationData(data.data(), static_cast<uint32_t>(data.size()));
  read.SetTimestamp(timestamp);
  progress = std::move(read);
}

const ComponentInfo& ProgressesComponentStub::GetInfo() { return GetComponentInfo<kProgressesComponentId>(); }

void ProgressesComponentStub::Dispatch(std::unique_ptr<Routine>& out, uint32_t method_id, const uint8_t* bytes,
                                       uint32_t count, uint64_t version, std::weak_ptr<CompletionHandler> completion) {
  Progresses* progresses = progresses_;
  if (method_id == kSetProgressMethod) {
    using Routine = Binding::Detail::RoutineImpl<Common::Guid, Progress>;
    out = std::make_unique<Routine>(
        kInterface, "SetProgress", version, std::move(completion), bytes, count, Routine::Names{"jobID", "progress"},
        Routine::Codes{0, 0},
        [progresses](Routine::Arguments& a) {
          Common::Error result;
          progresses->SetProgress(result, std::get<0>(a), std::get<1>(a));
          return result;
        },
        nullptr);
    return;
  }
  if (method_id == kCallbackMethod) {
    using Routine = Binding::Detail::RoutineImpl<Common::Guid, CallbackArguments, CallbackArguments>;
    out = std::make_unique<Routine>(
        kInterface, "Callback", version, std::move(completion), bytes, count,
        Routine::Names{"jobID", "arguments", "result"}, Routine::Codes{0, 0, 0},
        [progresses](Routine::Arguments& a) {
          Common::Error result;
          progresses->Callback(result, std::get<0>(a), std::get<1>(a), std::get<2>(a));
          return result;
        },
        [](Serialization::Serializer& s, Routine::Arguments& a) {
          Binding::WriteArgument(s, EntryInfo("result"), std::get<2>(a));
          std::get<1>(a).clear();
          std::get<2>(a).clear();
        });
    return;
  }
  throw Common::Error::CreateWithAnsiText(VELRUN_TAG(1), kErrorUnknownComponentMethod,
                                          Common::MessageCatalogue::Narrow(Common::Msg::BindingUnknownComponentMethod));
}

std::unique_ptr<Binding::Request> MakeSetProgressRequest(const Common::Guid& job_id, const Progress& progress) {
  return Binding::Detail::MakeTypedRequest<const Common::Guid&, const Progress&>(
      Descriptor(kSetProgressMethod, "SetProgress"), {"jobID", "progress"}, job_id, progress);
}

std::unique_ptr<Binding::Request> MakeCallbackRequest(const Common::Guid& job_id, const CallbackArguments& arguments,
                                                      CallbackArguments& result) {
  return Binding::Detail::MakeTypedRequest<const Common::Guid&, const CallbackArguments&, CallbackArguments&>(
      Descriptor(kCallbackMethod, "Callback"), {"jobID", "arguments", "result"}, job_id, arguments, result);
}

}  // namespace Core
