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
    signature.SetTakes(level, "a trace level, an int from 1 to 5");
    error = signature.AddKeywordArgument("error", ArgParse::kOptional);
    signature.SetTakes(error, "a velrun.common.Error other than success, without message, module, code and fields");
    message = signature.AddKeywordArgument("message", ArgParse::kOptional);
    signature.SetTakes(message, "a non-empty str, with module and code, without error");
    fields = signature.AddKeywordArgument("fields", ArgParse::kOptional);
    signature.SetTakes(fields, "a dict of field names to values, or None, with message");
    module = signature.AddKeywordArgument("module", ArgParse::kOptional);
    signature.SetTakes(module, "an int from 1 to 65535, with message");
    code = signature.AddKeywordArgument("code", ArgParse::kOptional);
    signature.SetTakes(code, "an int from 1 to 65535, with message");
  }
  ArgParse::Signature signature;
  size_t level, error, message, fields, module, code;
};

TraceRecord ParseTraceCall(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const TraceSignature& s = ArgParse::Declared<TraceSignature>();
  ArgParse::Values values;
  s.signature.Parse(args, nargs, kwnames, values);
  // A refused argument: the call's error naming it.
  auto refuse = [&](Common::LineTag tag, size_t index) {
    return s.signature.ArgumentError(tag, index, values.Get(index), InvalidArgument(tag));
  };
  TraceRecord record;
  record.level =
      values.Convert(VELRUN_TAG(4), s.level, [](const bp::object& v) { return ParseTraceLevel(VELRUN_TAG(29), v); });
  if (values.IsGiven(s.message) && values.IsGiven(s.error)) throw refuse(VELRUN_TAG(5), s.error);
  if (values.IsGiven(s.message)) {
    if (!values.IsGiven(s.module)) throw refuse(VELRUN_TAG(6), s.module);
    if (!values.IsGiven(s.code)) throw refuse(VELRUN_TAG(22), s.code);
    record.is_message = true;
    record.text = values.Convert(VELRUN_TAG(7), s.message, [](const bp::object& v) {
      Common::WString text = ToWString(VELRUN_TAG(23), v);
      if (text.empty()) throw InvalidArgument(VELRUN_TAG(10));
      return text;
    });
    auto word = [](const bp::object& v) {
      const uint16_t word = ExtractOrThrow<uint16_t>(VELRUN_TAG(24), v);
      if (word == 0) throw InvalidArgument(VELRUN_TAG(25));
      return word;
    };
    record.module = values.Convert(VELRUN_TAG(8), s.module, word);
    record.code = values.Convert(VELRUN_TAG(9), s.code, word);
    if (values.IsNotNone(s.fields)) {
      values.Convert(VELRUN_TAG(26), s.fields, [&](const bp::object& given) {
        const bp::dict as_dict = ConvertPythonErrors(VELRUN_TAG(11), [&] { return bp::dict(given); });
        for (const auto& field : DictToAsciiMap(VELRUN_TAG(12), as_dict)) {
          const bp::object text = ConvertPythonErrors(VELRUN_TAG(13), [&] { return ToStr(field.second); });
          record.fields[field.first] = ToWString(VELRUN_TAG(14), text);
        }
        return true;
      });
      record.has_fields = true;
    }
    return record;
  }
  if (!values.IsGiven(s.error)) throw refuse(VELRUN_TAG(15), s.error);
  for (const size_t index : {s.module, s.code, s.fields})
    if (values.IsGiven(index)) throw refuse(VELRUN_TAG(27), index);
  record.error = values.Convert(VELRUN_TAG(28), s.error, [](const bp::object& value) {
    if (!IsErrorObject(VELRUN_TAG(16), value)) throw MakeUnexpectedTypeError(VELRUN_TAG(17), value);
    const Common::Error error = bp::extract<const Error&>(value)().error;
    if (error.GetCode() == 0) throw InvalidArgument(VELRUN_TAG(18));
    return error;
  });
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
  CheckPositionalCall("SystemLog", nargs, kwnames, 0);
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
