#include "pybind/connectivity/connection_protocols.h"

#include <Python.h>

#include <boost/python/dict.hpp>
#include <boost/python/scope.hpp>

#include "binding/component_getters.h"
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

}  // namespace

ConnectionProtocolsComponent::ConnectionProtocolsComponent() {
  entries_[35] = {"zoq", "PROTO_ZOQ", kServiceDml | kServiceTol | kServiceQarn | kServiceProtectedStorage,
                  &Binding::GetLocalZoqAccessPoint, &Binding::GetRemoteZoqAccessPoint};
  entries_[33] = {"qof", "PROTO_QOF",
                  kServiceDml | kServiceTol | kServiceQarn | kServiceTolProxy | kServiceQarnProxy |
                      kServiceProtectedStorage,
                  &Binding::GetLocalQofAccessPoint, &Binding::GetRemoteQofAccessPoint};
  entries_[46] = {"dml", "PROTO_DML", kServiceDml, &Binding::GetLocalDmlAccessPoint, nullptr};
  entries_[34] = {"xeq", "PROTO_XEQ", kServiceDml | kServiceTol | kServiceQarn | kServiceProtectedStorage,
                  &Binding::GetLocalXeqAccessPoint, &Binding::GetRemoteXeqAccessPoint};
  entries_[45] = {"qelt", "PROTO_QELT", kServiceDml | kServiceTol, &Binding::GetLocalQeltAccessPoint, nullptr};

  RuntimeHolder runtime(VELRUN_TAG(1));
  bp::object scope = runtime.GetNamespaceSelector().GetConnectivityScope();
  bp::dict names;
  for (const auto& [id, entry] : entries_) {
    scope.attr(entry.constant) = id;
    names[entry.name] = id;
  }
  scope.attr("SUPPORTED_PROTOCOLS") = bp::object(bp::handle<>(PyDictProxy_New(names.ptr())));
}

const ConnectionProtocolsComponent::Entry& ConnectionProtocolsComponent::FindEntry(uint32_t id) const {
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

std::string ConnectionProtocolsComponent::GetName(uint32_t id) const { return FindEntry(id).name; }

uint32_t ConnectionProtocolsComponent::GetServiceFlags(uint32_t id) const { return FindEntry(id).flags; }

const ConnectionProtocolsComponent::Entry& ConnectionProtocolsComponent::Supported(uint32_t id) const {
  auto it = entries_.find(id);
  if (it == entries_.end()) {
    throw ProtocolError(VELRUN_TAG(4), kErrorProtocolNotSupported, Common::Msg::PyProtocolNotSupported,
                        Common::DecimalWText(id));
  }
  return it->second;
}

std::unique_ptr<Binding::AccessPoint> ConnectionProtocolsComponent::CreateLocalAccessPoint(
    uint32_t id, Binding::AccessPoint::StatusHandler& handler) const {
  const Entry& entry = Supported(id);
  if (entry.local == nullptr) {
    throw ProtocolError(VELRUN_TAG(5), kErrorLocalProtocolNotSupported, Common::Msg::PyLocalProtocolNotSupported,
                        Common::WidenBytes(entry.name));
  }
  Common::Error error;
  std::unique_ptr<Binding::AccessPoint> access_point = entry.local(&handler, &error);
  if (error) throw error;
  return access_point;
}

std::unique_ptr<Binding::AccessPoint> ConnectionProtocolsComponent::CreateRemoteAccessPoint(
    uint32_t id, const Binding::ConnectionTarget& target, Binding::AccessPoint::StatusHandler& handler) const {
  const Entry& entry = Supported(id);
  if (entry.remote == nullptr) {
    throw ProtocolError(VELRUN_TAG(6), kErrorRemoteProtocolNotSupported, Common::Msg::PyRemoteProtocolNotSupported,
                        Common::WidenBytes(entry.name));
  }
  Common::Error error;
  std::unique_ptr<Binding::AccessPoint> access_point = entry.remote(target, &handler, &error);
  if (error) throw error;
  return access_point;
}

}  // namespace PyBind
