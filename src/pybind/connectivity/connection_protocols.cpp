#include "pybind/connectivity/connection_protocols.h"

#include <Python.h>

#include <boost/python/dict.hpp>
#include <boost/python/scope.hpp>

#include "binding/access_point_impl.h"
#include "binding/pipe_connector.h"
#include "common/message_catalogue.h"
#include "common/number_format.h"
#include "pybind/runtime/runtime.h"
#include "pycommon/error_codes.h"
#include "pycommon/message_format.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/connectivity/connection_protocols.cpp");

namespace bp = boost::python;

Common::Error UnknownProtocol(Common::LineTag tag, const Common::WString& what) {
  return Common::Error::CreateWithText(tag, kErrorUnknownProtocol, FormatMessage(Common::Msg::PyUnknownProtocol, {what}));
}

Common::Error ProtocolError(Common::LineTag tag, uint32_t code, Common::Msg::Id text, const Common::WString& what) {
  return Common::Error::CreateWithText(tag, code, FormatMessage(text, {what}));
}

// The family's service on this computer, over its local pipe.
template <uint32_t Code>
std::unique_ptr<Binding::AccessPoint> LocalPipeAccessPoint(Binding::AccessPoint::StatusHandler* handler,
                                                           Common::Error* error) {
  try {
    return Binding::AccessPointImpl::Create(
        Code, Binding::MakePipeConnector(u"localhost", Code, 2, Connectivity::ConnectionInfo(), false), handler);
  } catch (const Common::Error& failure) {
    if (error != nullptr) *error = failure;
    return nullptr;
  }
}

}  // namespace

ConnectionProtocolsComponent::ConnectionProtocolsComponent() {
  entries_[35] = {"zoq", "PROTO_ZOQ", kServiceDml | kServiceTol | kServiceQarn | kServiceProtectedStorage,
                  &LocalPipeAccessPoint<35>};
  entries_[33] = {"qof", "PROTO_QOF",
                  kServiceDml | kServiceTol | kServiceQarn | kServiceTolProxy | kServiceQarnProxy |
                      kServiceProtectedStorage,
                  &LocalPipeAccessPoint<33>};
  entries_[46] = {"dml", "PROTO_DML", kServiceDml, &LocalPipeAccessPoint<46>};
  entries_[34] = {"xeq", "PROTO_XEQ", kServiceDml | kServiceTol | kServiceQarn | kServiceProtectedStorage,
                  &LocalPipeAccessPoint<34>};
  entries_[45] = {"qelt", "PROTO_QELT", kServiceDml | kServiceTol, &LocalPipeAccessPoint<45>};

  RuntimeHolder runtime(VELRUN_TAG(1));
  bp::object scope = runtime.GetNamespaceSelector().GetConnectivityScope();
  bp::dict names;
  for (const auto& [id, entry] : entries_) {
    scope.attr(entry.constant) = id;
    names[entry.name] = id;
  }
  scope.attr("SUPPORTED_PROTOCOLS") = bp::object(bp::handle<>(PyDictProxy_New(names.ptr())));
}

const ConnectionProtocolsComponent::Entry& ConnectionProtocolsComponent::Find(uint32_t id) const {
  auto it = entries_.find(id);
  if (it == entries_.end()) throw UnknownProtocol(VELRUN_TAG(2), Common::DecimalWText(id));
  return it->second;
}

uint32_t ConnectionProtocolsComponent::FindByName(const std::string& name) const {
  for (const auto& [id, entry] : entries_) {
    if (name == entry.name) return id;
  }
  throw UnknownProtocol(VELRUN_TAG(3), Common::WidenBytes(name));
}

std::string ConnectionProtocolsComponent::GetName(uint32_t id) const { return Find(id).name; }

uint32_t ConnectionProtocolsComponent::GetServiceFlags(uint32_t id) const { return Find(id).flags; }

std::unique_ptr<Binding::AccessPoint> ConnectionProtocolsComponent::CreateLocalAccessPoint(
    uint32_t id, Binding::AccessPoint::StatusHandler& handler) const {
  auto it = entries_.find(id);
  if (it == entries_.end()) {
    throw ProtocolError(VELRUN_TAG(4), kErrorProtocolNotSupported, Common::Msg::PyProtocolNotSupported,
                        Common::DecimalWText(id));
  }
  if (it->second.local == nullptr) {
    throw ProtocolError(VELRUN_TAG(5), kErrorLocalProtocolNotSupported, Common::Msg::PyLocalProtocolNotSupported,
                        Common::WidenBytes(it->second.name));
  }
  Common::Error error;
  std::unique_ptr<Binding::AccessPoint> access_point = it->second.local(&handler, &error);
  if (error) throw error;
  return access_point;
}

}  // namespace PyBind
