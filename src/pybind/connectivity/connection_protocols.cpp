#include "pybind/connectivity/connection_protocols.h"

#include <Python.h>

#include <boost/python/dict.hpp>
#include <boost/python/scope.hpp>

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

}  // namespace

ConnectionProtocolsComponent::ConnectionProtocolsComponent() {
  entries_[35] = {"zoq", "PROTO_ZOQ", kServiceDml | kServiceTol | kServiceQarn | kServiceProtectedStorage};
  entries_[33] = {"qof", "PROTO_QOF",
                  kServiceDml | kServiceTol | kServiceQarn | kServiceTolProxy | kServiceQarnProxy |
                      kServiceProtectedStorage};
  entries_[46] = {"dml", "PROTO_DML", kServiceDml};
  entries_[34] = {"xeq", "PROTO_XEQ", kServiceDml | kServiceTol | kServiceQarn | kServiceProtectedStorage};
  entries_[45] = {"qelt", "PROTO_QELT", kServiceDml | kServiceTol};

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

}  // namespace PyBind
