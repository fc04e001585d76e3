#include "pybind/runtime/trace_scope.h"

#include <Python.h>

#include <boost/python/class.hpp>
#include <boost/python/dict.hpp>
#include <boost/python/extract.hpp>
#include <boost/python/scope.hpp>
#include <boost/python/tuple.hpp>
#include <map>
#include <string>
#include <vector>

#ifdef VELRUN_TEST_HOOKS
#include <boost/python/list.hpp>
#include <mutex>
#endif

#include "common/message_catalogue.h"
#include "common/system_log.h"
#include "pybind/runtime/arg_parse.h"
#include "pybind/runtime/native_function.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/error_api.h"
#include "pybind/runtime/platform_scopes.h"
#include "pybind/runtime/runtime.h"
#include "pycommon/error_codes.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/runtime/trace_scope.cpp");

namespace bp = boost::python;

constexpr const char* kLevelNames[] = {"debug", "info", "warning", "error", "critical"};
constexpr const char* kLevelConstants[] = {"LOG_DEBUG", "LOG_INFO", "LOG_WARNING", "LOG_ERROR", "LOG_CRIT"};
constexpr int32_t kMaxLevel = 5;

// The sink of a closed trace logic.
class DisposedTraceLogic final : public Common::TraceLogic {
 public:
  void TraceMessage(int32_t, int32_t, int32_t, const Common::WChar*) override { throw Disposed(VELRUN_TAG(1)); }
  void TraceMessageWithParameters(int32_t, int32_t, int32_t, const Common::WChar*, const Common::TraceParameter*,
                                  size_t) override {
    throw Disposed(VELRUN_TAG(2));
  }
  void TraceError(int32_t, const Common::Error&) override { throw Disposed(VELRUN_TAG(3)); }

 private:
  static Common::Error Disposed(Common::LineTag tag) {
    return Common::Error::CreateWithText(tag, kErrorDisposed,
                                         Common::MessageCatalogue::Wide(Common::Msg::PyDisposedObject));
  }
};

Common::Error InvalidArgument(Common::LineTag tag) {
  return Common::Error::CreateWithText(tag, kErrorInvalidArgument,
                                       Common::MessageCatalogue::Wide(Common::Msg::PyInvalidArgument));
}

// One record of a trace call, checked and converted.
struct TraceRecord {
  int32_t level = 0;
  bool is_message = false;
  Common::WString text;
  uint16_t module = 0;
  uint16_t code = 0;
  std::map<std::string, Common::WString> fields;  // by name, byte-wise
  bool has_fields = false;
  Common::Error error;
};

struct TraceSignature {
  TraceSignature() : signature("TraceLogic.trace") {
    level = signature.AddKeywordArgument("level", ArgParse::kRequired);
    error = signature.AddKeywordArgument("error", ArgParse::kOptional);
    message = signature.AddKeywordArgument("message", ArgParse::kOptional);
    fields = signature.AddKeywordArgument("fields", ArgParse::kOptional);
    module = signature.AddKeywordArgument("module", ArgParse::kOptional);
    code = signature.AddKeywordArgument("code", ArgParse::kOptional);
  }
  ArgParse::Signature signature;
  size_t level, error, message, fields, module, code;
};

TraceRecord ParseTraceCall(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const TraceSignature& s = ArgParse::Declared<TraceSignature>();
  ArgParse::Values values;
  s.signature.Parse(args, nargs, kwnames, values);
  struct Given {
    const ArgParse::Values& values;
    size_t index;
    bool IsGiven() const { return values.IsGiven(index); }
    bool IsNotNone() const { return values.IsNotNone(index); }
    bp::object GetValue() const { return values.Object(index); }
  };
  const Given level{values, s.level}, error{values, s.error}, message{values, s.message}, fields{values, s.fields},
      module{values, s.module}, code{values, s.code};
  TraceRecord record;
  record.level = ParseTraceLevel(VELRUN_TAG(4), level.GetValue());
  if (message.IsGiven() && error.IsGiven()) throw InvalidArgument(VELRUN_TAG(5));
  if (message.IsGiven()) {
    if (!module.IsGiven() || !code.IsGiven()) throw InvalidArgument(VELRUN_TAG(6));
    record.is_message = true;
    record.text = ToWString(VELRUN_TAG(7), message.GetValue());
    record.module = ExtractOrThrow<uint16_t>(VELRUN_TAG(8), module.GetValue());
    record.code = ExtractOrThrow<uint16_t>(VELRUN_TAG(9), code.GetValue());
    if (record.text.empty() || record.module == 0 || record.code == 0) throw InvalidArgument(VELRUN_TAG(10));
    if (fields.IsNotNone()) {
      const bp::object given = fields.GetValue();
      const bp::dict as_dict = ConvertPythonErrors(VELRUN_TAG(11), [&] { return bp::dict(given); });
      for (const auto& field : DictToAsciiMap(VELRUN_TAG(12), as_dict)) {
        const bp::object text = ConvertPythonErrors(VELRUN_TAG(13), [&] { return ToStr(field.second); });
        record.fields[field.first] = ToWString(VELRUN_TAG(14), text);
      }
      record.has_fields = true;
    }
    return record;
  }
  if (!error.IsGiven() || module.IsGiven() || code.IsGiven() || fields.IsGiven())
    throw InvalidArgument(VELRUN_TAG(15));
  const bp::object value = error.GetValue();
  if (!IsErrorObject(VELRUN_TAG(16), value)) throw MakeUnexpectedTypeError(VELRUN_TAG(17), value);
  record.error = bp::extract<const Error&>(value)().error;
  if (record.error.GetCode() == 0) throw InvalidArgument(VELRUN_TAG(18));
  return record;
}

// trace(level=..., message=..., module=..., code=..., fields=...) | trace(level=..., error=...)
PyObject* Trace(PyObject* self_object, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  TraceLogic& self = bp::extract<TraceLogic&>(self_object);
  TraceRecord record;
  try {
    record = ParseTraceCall(args, nargs, kwnames);
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(VELRUN_TAG(20), error);
  }
  Common::TraceLogic& sink = self.Sink();
  if (!record.is_message) {
    sink.TraceError(record.level, record.error);
  } else if (!record.has_fields) {
    sink.TraceMessage(record.level, record.module, record.code, record.text.c_str());
  } else {
    std::vector<Common::TraceParameter> parameters;
    parameters.reserve(record.fields.size());
    for (const auto& field : record.fields)
      parameters.push_back(Common::TraceParameter::Wide(field.first.c_str(), field.second.c_str()));
    sink.TraceMessageWithParameters(record.level, record.module, record.code, record.text.c_str(),
                                    parameters.data(), parameters.size());
  }
  Py_RETURN_NONE;
}

std::shared_ptr<SystemLog> MakeSystemLog(PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  CheckPositionalCall(nargs, kwnames, 0);
  return std::make_shared<SystemLog>();
}

void Close(TraceLogic& self) { self.Close(); }

#ifdef VELRUN_TEST_HOOKS
// _test_capture_system_log(on): system-log records go to a list instead of syslog while on.
std::mutex captured_lock;
std::vector<Common::SystemLogRecord>* captured = new std::vector<Common::SystemLogRecord>;

void TestCaptureSystemLog(bool on) {
  if (!on) {
    Common::SetSystemLogWriter(nullptr);
    return;
  }
  Common::SetSystemLogWriter([](const Common::SystemLogRecord& record) {
    std::lock_guard<std::mutex> hold(captured_lock);
    captured->push_back(record);
  });
}

// _test_system_log_records(): the captured records as (source, priority, category, event id,
// text) tuples, oldest first; the list is emptied.
bp::list TestSystemLogRecords() {
  std::vector<Common::SystemLogRecord> records;
  {
    std::lock_guard<std::mutex> hold(captured_lock);
    records.swap(*captured);
  }
  bp::list out;
  for (const auto& r : records)
    out.append(bp::make_tuple(FromUtf8String(r.source), r.priority, r.category, r.event_id, FromUtf8String(r.text)));
  return out;
}
#endif

}  // namespace

void TraceLogic::Close() { sink_.reset(new DisposedTraceLogic); }

SystemLog::SystemLog()
    : TraceLogic(Common::Win32SystemLog::Create(Common::MessageCatalogue::Wide(Common::Msg::PyProductFamilyName))) {}

int32_t ParseTraceLevel(Common::LineTag tag, const bp::object& level) {
  if (IsInt(level.ptr())) {
    const uint8_t number = ExtractOrThrow<uint8_t>(tag, level);
    if (number < 1 || number > kMaxLevel) throw InvalidArgument(tag);
    return number;
  }
  if (IsText(level.ptr())) {
    const std::string name = ToAsciiString(tag, level);
    for (int32_t i = 0; i < kMaxLevel; ++i)
      if (name == kLevelNames[i]) return i + 1;
    throw InvalidArgument(tag);
  }
  throw MakeUnexpectedTypeError(tag, level);
}

void RegisterTraceScope() {
  RuntimeHolder runtime(VELRUN_TAG(21));
  ScopeClass<ScopeTrace>& trace = runtime.GetNamespaceSelector().GetTraceScope();
  bp::scope in_trace(trace);

  bp::dict levels;
  for (int32_t level = 1; level <= kMaxLevel; ++level) {
    trace.attr(kLevelConstants[level - 1]) = level;
    levels[level] = FromAsciiString(kLevelNames[level - 1]);
  }
  PyObject* proxy = PyDictProxy_New(levels.ptr());
  if (proxy == nullptr) bp::throw_error_already_set();
  trace.attr("LOG_LEVELS") = bp::object(bp::handle<>(proxy));

  bp::object logic = bp::class_<TraceLogic, std::shared_ptr<TraceLogic>, boost::noncopyable>(
      "TraceLogic", "A sink of trace records.", bp::no_init);
  DefMethod<&Trace>(logic, "trace", {ArgParse::Declared<TraceSignature>().signature.Parameters(),
                                     "Trace a message (with module, code and fields) or an error at a level."});
  DefMethod<Method<&Close>>(logic, "close", {"", "Close the sink: later traces fail with 0x01FA0005."});
  bp::object system_log = bp::class_<SystemLog, bp::bases<TraceLogic>, std::shared_ptr<SystemLog>, boost::noncopyable>(
      "SystemLog", "The trace sink of the system log, whatever the trace threshold.", bp::no_init);
  DefConstructor<&MakeSystemLog>(system_log, {"", "A sink that writes to the system log."});
#ifdef VELRUN_TEST_HOOKS
  DefStatic<Function<&TestCaptureSystemLog>>(trace, "_test_capture_system_log",
                                             {"on, /", "Capture system-log records instead of writing them."});
  DefStatic<Function<&TestSystemLogRecords>>(trace, "_test_system_log_records",
                                             {"", "The captured system-log records, oldest first."});
#endif
}

}  // namespace PyBind
