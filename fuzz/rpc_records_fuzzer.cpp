// Fuzzes what a peer's bytes reach on the serving side and in replies: the first byte picks a
// record reader or a typed request's Deserialize (the rest is a reply body), a method of the
// generated interfaces whose request reads the rest as its reply body (after the method byte), or
// the progress component's stub (the rest is a request body after the method byte). Nothing may
// crash or leak; errors are what bad input gets.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "binding/access_control_list.h"
#include "binding/interface_info.h"
#include "binding/marshalling.h"
#include "binding/request_impl.h"
#include "binding/service_calls_manager.h"
#include "binding/service_manager.h"
#include "binding/typed_request.h"
#include "binding/user.h"
#include "common/message_catalogue.h"
#include "communication/message_factory.h"
#include "core/credential_records.h"
#include "core/credentials_resolver_proxy.h"
#include "core/dispatcher_impl.h"
#include "core/message_processor_proxy.h"
#include "core/message_records.h"
#include "core/progresses_stub.h"
#include "dml/object_manager.h"
#include "dml/view_management.h"
#include "dml/view_manager.h"
#include "serialization/xml_packet.h"
#include "support/recording_conversation.h"

namespace {

using Serialization::EntryInfo;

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

// The output variables of every method, which the replies overwrite.
struct Outputs {
  std::vector<ServiceManagement::InterfaceInfo> schema{{1, 2, 3, 4}};
  uint32_t number = 7;
  Core::User user;
  Core::AccessControlList acl;
  Common::Guid activity;
  AccessManagement::ResolvedCredentials credentials;
  std::vector<std::shared_ptr<const Por::View::Unit>> snapshot{nullptr};
  std::vector<Dml::ViewManagement::ViewUpdate> updates{Dml::ViewManagement::ViewUpdate()};
  Dml::ViewManagement::Subscription subscription;
  Dml::ViewManagement::Topic topic;
  Dml::ViewManagement::SubscriptionContent content;
};

std::unique_ptr<Binding::Request> MethodRequest(uint8_t method, Outputs& out) {
  namespace V = Dml::ViewManagement;
  switch (method % 19) {
    case 0: return ServiceManagement::MakeGetServiceSchemaRequest(out.schema);
    case 1: return ServiceManagement::MakeGetServiceIDRequest(out.number);
    case 2: return Core::MakeGetConnectedUserInfoRequest(out.user);
    case 3: return Core::MakeGetAclRequest(out.acl);
    case 4: return Tol::MakeProcessRequest(Tol::CommandMessage(), out.activity);
    case 5: return Tol::MakeControlRequest(Tol::ControlMessage());
    case 6: return AccessManagement::MakeResolveCredentialsRequest({}, out.credentials);
    case 7: return AccessManagement::MakeResolveObscuredCredentialsRequest({}, out.credentials);
    case 8: return V::MakeOpenDynamicViewRequest(Dml::ViewSpec(), out.number, out.snapshot);
    case 9: return V::MakeOpenStaticViewRequest(Dml::ViewSpec(), out.snapshot);
    case 10: return V::MakeAcquireUpdatesRequest(1, out.updates);
    case 11: return V::MakeCloseViewRequest(1);
    case 12: return V::MakeSubscribeRequest({}, out.subscription);
    case 13: return V::MakeAddInterestRequest({}, out.topic);
    case 14: return V::MakeReadSubscriptionRequest(1, out.content);
    case 15: return V::MakeRemoveInterestRequest({});
    case 16: return V::MakeUnsubscribeRequest(1);
    case 17: return Dml::MakeRegisterObjectRequest(nullptr);
    default: return Dml::MakeUpdateObjectRequest(nullptr, nullptr);
  }
}

// The reply of one method, its body the bytes after the method byte; ReadReply never throws.
void ReadReply(const uint8_t* data, size_t size) {
  if (size == 0 || size > UINT32_MAX) return;
  Outputs outputs;
  std::unique_ptr<Binding::Request> request = MethodRequest(data[0], outputs);
  Binding::Server::RequestImpl transport(*request);
  auto reply = Communication::MessageFactoryImpl().CreateReply(Common::Error(), data + 1,
                                                               static_cast<uint32_t>(size - 1));
  transport.ReadReply(*reply);
}

void Serve(const uint8_t* data, size_t size) {
  if (size == 0 || size > UINT32_MAX) return;
  static Core::ProgressesImpl* progresses = new Core::ProgressesImpl();
  Core::DispatcherImpl dispatcher;
  Common::Error error;
  dispatcher.Register(error, std::make_unique<Core::ProgressesComponentStub>(progresses));
  auto message = Communication::MessageFactoryImpl().CreateRequest({186, data[0] % 4u, data[0] / 4u}, data + 1,
                                                                    static_cast<uint32_t>(size - 1));
  velrun_test::RecordingConversation conversation;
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
  switch (data[0] % 13) {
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
    case 12: ReadReply(rest, count); break;
    default: Serve(rest, count); break;
  }
  return 0;
}
