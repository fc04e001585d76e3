#include "pybind/runtime/common_scope.h"

#include <Python.h>

#include <boost/python/list.hpp>
#include <boost/python/make_function.hpp>
#include <boost/python/scope.hpp>
#include <memory>

#include "common/message_catalogue.h"
#include "common/wow64.h"
#include "pybind/runtime/blob.h"
#include "pybind/runtime/certificate_helpers.h"
#include "pybind/runtime/credentials.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/actions.h"
#include "pybind/runtime/error_api.h"
#include "pybind/runtime/events.h"
#include "pybind/services/message.h"
#include "pybind/services/message_queue.h"
#include "pybind/runtime/guid.h"
#include "pybind/runtime/runtime.h"
#include "pybind/services/runtime_components.h"
#include "pycommon/console_trace.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/runtime/common_scope.cpp");

namespace bp = boost::python;

// The product version of the module.
constexpr int kMajorVersion = 11;
constexpr int kMinorVersion = 15;
constexpr int kBuildNumber = 60249;
constexpr char kVersionString[] = "11.15.60249";

// Return codes of script commands.
constexpr int kOnHelpReturnCode = 122;
constexpr int kInvalidUseReturnCode = 123;
constexpr int kInterruptAwareReturnCode = 124;
constexpr int kExceptionAwareReturnCode = 125;

// Message type ids, in id order; families: 5-9 Dml, 10-18 activities, 19-23 item tree.
constexpr const char* kMessageTypes[] = {
    "MESSAGE_TYPE_GENERIC",
    "MESSAGE_TYPE_INTERRUPT",
    "MESSAGE_TYPE_CONNECTIVITY",
    "MESSAGE_TYPE_COMPLETION",
    "MESSAGE_TYPE_EXCEPTION",
    "MESSAGE_TYPE_DML_REPORT",
    "MESSAGE_TYPE_DML_REPORT_COMPLETION",
    "MESSAGE_TYPE_DML_CREATE",
    "MESSAGE_TYPE_DML_UPDATE",
    "MESSAGE_TYPE_DML_DELETE",
    "MESSAGE_TYPE_ACTIVITY_IN_INTEREST",
    "MESSAGE_TYPE_ACTIVITY_OUT_OF_INTEREST",
    "MESSAGE_TYPE_ACTIVITY_STARTED",
    "MESSAGE_TYPE_ACTIVITY_COMPLETION",
    "MESSAGE_TYPE_ACTIVITY_COMPLETED",
    "MESSAGE_TYPE_ACTIVITY_ESCALATE",
    "MESSAGE_TYPE_ACTIVITY_RESUME",
    "MESSAGE_TYPE_ACTIVITY_PROGRESS",
    "MESSAGE_TYPE_ACTIVITY_RESULT",
    "MESSAGE_TYPE_QARN_REPORT",
    "MESSAGE_TYPE_QARN_REPORT_COMPLETION",
    "MESSAGE_TYPE_QARN_CREATE",
    "MESSAGE_TYPE_QARN_UPDATE",
    "MESSAGE_TYPE_QARN_DELETE",
};
constexpr int kFirstDmlMessage = 5;
constexpr int kFirstTolMessage = 10;
constexpr int kFirstQarnMessage = 19;

bp::object GetDebugTrace() { return FromBool(IsConsoleTraceEnabled()); }

void SetDebugTrace(const bp::object& value) { SetConsoleTraceEnabled(ExtractOrThrow<bool>(VELRUN_TAG(2), value)); }

}  // namespace

void RegisterCommonScope() {
  RuntimeHolder runtime(VELRUN_TAG(1));
  ScopeClass<ScopeCommon>& common = runtime.GetNamespaceSelector().GetCommonScope();
  bp::scope in_common(common);

  common.attr("BRAND_NAME") = FromWString(Common::CatalogueText(Common::Msg::PyBrandName));
  common.attr("MAJOR_VERSION") = kMajorVersion;
  common.attr("MINOR_VERSION") = kMinorVersion;
  common.attr("BUILD_NUMBER") = kBuildNumber;
  common.attr("VERSION_STRING") = FromAsciiString(kVersionString);
  common.attr("ON_HELP_RETURN_CODE") = kOnHelpReturnCode;
  common.attr("INVALID_USE_RETURN_CODE") = kInvalidUseReturnCode;
  common.attr("INTERRUPT_AWARE_RETURN_CODE") = kInterruptAwareReturnCode;
  common.attr("EXCEPTION_AWARE_RETURN_CODE") = kExceptionAwareReturnCode;
  common.attr("WOW6432") = FromBool(Common::IsWow64Process());

  common.add_static_property("debug_trace", bp::make_function(&GetDebugTrace), bp::make_function(&SetDebugTrace));
  common.attr("__doc__") = "The common scope: errors, GUIDs, blobs, events, queues and the module's constants.";

  RegisterErrorClasses(common);

  runtime.RegisterComponent(std::make_shared<MessengerRegistryComponent>());

  RegisterErrorFunctions(common);
  RegisterGuid(common);
  RegisterCreateGuid(common);
  RegisterBlob(common);
  RegisterCertificateHelpers(common);
  RegisterCredentials(common);
  RegisterEvents(common);
  RegisterMessageClass(common);
  RegisterQueueClass(common);
  RegisterActionFunctions(common);

  bp::list dml, tol, qarn;
  for (int id = 0; id < static_cast<int>(std::size(kMessageTypes)); ++id) {
    common.attr(kMessageTypes[id]) = id;
    if (id >= kFirstQarnMessage)
      qarn.append(id);
    else if (id >= kFirstTolMessage)
      tol.append(id);
    else if (id >= kFirstDmlMessage)
      dml.append(id);
  }
  common.attr("MESSAGE_FAMILY_DML") = FromFrozenSet(dml);
  common.attr("MESSAGE_FAMILY_TOL") = FromFrozenSet(tol);
  common.attr("MESSAGE_FAMILY_QARN") = FromFrozenSet(qarn);
}

}  // namespace PyBind
