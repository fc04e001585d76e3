// Fuzzes what a peer's bytes reach on the serving side and in replies: the first byte picks a
// record reader or a typed request's Deserialize (the rest is a reply body), or the progress
// component's stub (the rest is a request body after the method byte). Nothing may crash or leak;
// errors are what bad input gets.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "binding/access_control_list.h"
#include "binding/interface_info.h"
#include "binding/marshalling.h"
#include "binding/typed_request.h"
#include "binding/user.h"
#include "common/message_catalogue.h"
#include "communication/message_factory.h"
#include "core/credential_records.h"
#include "core/dispatcher_impl.h"
#include "core/message_records.h"
#include "core/progresses_stub.h"
#include "dml/view_management.h"
#include "serialization/xml_packet.h"

namespace {

using Serialization::EntryInfo;

class NullConversation : public Communication::Conversation {
 public:
  void Close() override {}
  const Common::GuidTemplate& GetId() override { return id_; }
  uint64_t GetConnectionId() override { return 0; }
  void SetHandler(Communication::ConversationHandler*) override {}
  uint64_t SendRequest(Binding::Request&, std::weak_ptr<Communication::RequestHandler>, const uint64_t&) override {
    return 0;
  }
  void SendReply(Communication::ReplyMessage& reply, const uint64_t&) override { reply.GetBody(); }
  bool SendCancel(const uint64_t&, std::weak_ptr<Communication::RequestHandler>) override { return false; }

 private:
  Common::GuidTemplate id_;
};

template <class R>
void ReadRecord(const uint8_t* data, size_t size) {
  auto reader = Serialization::XMLPacketDeserializer::Create(data, size, 2);
  R record;
  try {
    Binding::ReadRecordEntry(*reader, EntryInfo("p"), record);
  } catch (const Common::Error&) {
  }
}

template <class R>
void ReadRecordVector(const uint8_t* data, size_t size) {
  auto reader = Serialization::XMLPacketDeserializer::Create(data, size, 2);
  std::vector<R> records;
  try {
    Binding::ReadRecordVector(*reader, EntryInfo("p"), records);
  } catch (const Common::Error&) {
  }
}

void ReadTyped(const uint8_t* data, size_t size) {
  Dml::ViewSpec spec;
  uint32_t view = 0;
  std::vector<std::shared_ptr<const Por::View::Unit>> snapshot;
  Binding::Detail::RequestImpl<const Dml::ViewSpec&, uint32_t&, decltype(snapshot)&> request(
      Binding::MethodDescriptor(), {"specification", "viewID", "snapshot"}, {0, 0, 0}, spec, view, snapshot);
  auto reader = Serialization::XMLPacketDeserializer::Create(data, size, 2);
  request.Deserialize(*reader);
}

void Serve(const uint8_t* data, size_t size) {
  if (size == 0 || size > UINT32_MAX) return;
  static Core::ProgressesImpl* progresses = new Core::ProgressesImpl();
  Core::DispatcherImpl dispatcher;
  Common::Error error;
  dispatcher.Register(error, std::make_unique<Core::ProgressesComponentStub>(progresses));
  auto message = Communication::MessageFactoryImpl().CreateRequest({186, data[0] % 4u, data[0] / 4u}, data + 1,
                                                                    static_cast<uint32_t>(size - 1));
  NullConversation conversation;
  try {
    dispatcher.OnRequest(conversation, 1, *message, 0);
  } catch (const Common::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* rest = data + 1;
  const size_t count = size - 1;
  switch (data[0] % 12) {
    case 0: ReadRecord<Dml::ViewManagement::Topic>(rest, count); break;
    case 1: ReadRecord<Dml::ViewManagement::SubscriptionContent>(rest, count); break;
    case 2: ReadRecord<Dml::ViewManagement::TopicSpec>(rest, count); break;
    case 3: ReadRecord<Tol::CommandMessage>(rest, count); break;
    case 4: ReadRecord<Tol::ControlMessage>(rest, count); break;
    case 5: ReadRecord<AccessManagement::ResolvedCredentials>(rest, count); break;
    case 6: ReadRecord<Core::AccessControlList>(rest, count); break;
    case 7: ReadRecordVector<ServiceManagement::InterfaceInfo>(rest, count); break;
    case 8: ReadRecord<Core::User>(rest, count); break;
    case 9: ReadRecord<Dml::ViewManagement::Subscription>(rest, count); break;
    case 10: ReadTyped(rest, count); break;
    default: Serve(rest, count); break;
  }
  return 0;
}
