#include "pybind/runtime/runtime.h"
#include "pybind/runtime/api_capsule.h"
#include "pybind/runtime/execution_system.h"

#include <Python.h>

#include <atomic>
#include <boost/python/errors.hpp>
#include <boost/python/scope.hpp>

#include "common/error.h"
#include "common/message_catalogue.h"
#include "connectivity/packet_processor.h"
#include "por/in_memory_unit_factory.h"
#include "pybind/runtime/error_api.h"
#include "pybind/runtime/error_translation.h"
#include "pybind/runtime/gil.h"
#include "pybind/runtime/native_function.h"
#include "pybind/units/flat_factory.h"
#include "pycommon/console_trace.h"
#include "pycommon/error_codes.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/runtime/runtime.cpp");

namespace bp = boost::python;

// The Python objects the runtime owns, released together with the interpreter lock, or left
// alone when the interpreter is already finalizing.
struct PythonRefs {
  bp::object exception_class;
  NamespaceBinder binder;
  std::unique_ptr<FlatFactoryBase> flat_factory;  // holds the flat type constants
};

class RuntimeDataStore final : public RuntimeObject {
 public:
  RuntimeDataStore();
  ~RuntimeDataStore() override;

  bp::object GetExceptionClass() override { return python_->exception_class; }
  Por::Construction::UnitFactory* GetUnitFactory() override { return unit_factory_.get(); }
  NamespaceSelector& GetNamespaceSelector() override { return python_->binder; }
  FlatFactory& GetFlatFactory() override { return *python_->flat_factory; }
  std::shared_ptr<Common::Event> GetInterruptEvent() override { return interrupt_; }
  void RegisterComponent(const std::shared_ptr<RuntimeComponent>& component) override {
    components_.Register(component);
  }
  std::shared_ptr<RuntimeComponent> GetComponent(uint32_t id) override { return components_.Get(id); }
  ExecutionSystem& GetExecutionSystem() override { return execution_; }

  void Shutdown();

 private:
  std::unique_ptr<PythonRefs> python_;
  std::shared_ptr<Common::Event> interrupt_;
  std::unique_ptr<Por::Construction::UnitFactory> unit_factory_;
  ComponentMap components_;
  ExecutionSystemHolder execution_;
};

RuntimeDataStore::RuntimeDataStore()
    : python_(new PythonRefs),
      interrupt_(std::make_shared<Common::Event>(true, false)),
      execution_(CreateExecutionSystem(interrupt_)) {
  PyObject* cls = PyErr_NewException("velrun.Exception", nullptr, nullptr);
  if (cls == nullptr) bp::throw_error_already_set();
  python_->exception_class = bp::object(bp::handle<>(cls));
  const ExceptionClasses classes = RegisterErrorTranslator(cls);
  bp::scope().attr("Exception") = python_->exception_class;
  // Errors of arguments are also the TypeError or ValueError Python code expects.
  bp::scope().attr("ArgumentTypeError") = bp::object(bp::handle<>(bp::borrowed(classes.type_error)));
  bp::scope().attr("ArgumentValueError") = bp::object(bp::handle<>(bp::borrowed(classes.value_error)));
  DefMethod<Method<&ExceptionStr>>(python_->exception_class, "__str__",
                                   {"", "The text of the error chain the exception carries."});
  DefMethod<Method<&ExceptionToError>>(python_->exception_class, "to_error",
                                       {"", "The error the exception carries, as velrun.common.Error."});
  unit_factory_ = Por::Construction::CreateInMemoryUnitFactory();
  python_->flat_factory = std::make_unique<FlatFactoryBase>(python_->binder.GetPlainScope(), *unit_factory_);
}

RuntimeDataStore::~RuntimeDataStore() {
  TraceInfo(VELRUN_TAG(1), Common::MessageCatalogue::Narrow(Common::Msg::PyTraceDestroyed));
  components_.Clear();
  execution_.Destroy();
  unit_factory_.reset();
  interrupt_.reset();
  // The last holder may be on a thread without the interpreter lock.
  InterpreterLock lock;
  if (lock.Acquired())
    python_.reset();
  else
    (void)python_.release();  // the interpreter is gone or going: leave its objects alone
}

void RuntimeDataStore::Shutdown() {
  TraceInfo(VELRUN_TAG(2), Common::MessageCatalogue::Narrow(Common::Msg::PyTraceShutdownInitiated));
  interrupt_->Set();
  SignalApiInterrupt();
  // Callers reading their replies themselves ask whether to go on.
  Connectivity::PacketProcessor::WakeAllCallers();
  try {
    execution_.Shutdown();
    components_.ShutdownAll();
    // The components are gone: nothing may deliver completions through them any more.
    execution_.Destroy();
    python_->flat_factory->Clear();
  } catch (const Common::Error& error) {
    TraceError(VELRUN_TAG(3), Common::MessageCatalogue::Narrow(Common::Msg::PyTraceShutdownFailed), error);
  }
  TraceInfo(VELRUN_TAG(4), Common::MessageCatalogue::Narrow(Common::Msg::PyTraceShutdownDone));
}

// The runtime cell. Never destroyed, so no static destructor runs at process exit; read and
// replaced atomically, since holders are built on any thread.
std::shared_ptr<RuntimeObject>& Cell() {
  static auto* cell = new std::shared_ptr<RuntimeObject>();
  return *cell;
}

}  // namespace

RuntimeHolder::RuntimeHolder(Common::LineTag tag) : runtime_(std::atomic_load(&Cell())) {
  if (runtime_ == nullptr)
    throw Common::Error::CreateWithText(tag, kErrorDisposed,
                                        Common::MessageCatalogue::Wide(Common::Msg::PyDisposedObject));
}

void CreateRuntime() {
  std::shared_ptr<RuntimeObject> runtime = std::make_shared<RuntimeDataStore>();
  std::atomic_store(&Cell(), runtime);
}

void ShutdownRuntime() {
  std::shared_ptr<RuntimeObject> runtime = std::atomic_exchange(&Cell(), std::shared_ptr<RuntimeObject>());
  if (runtime == nullptr) return;
  static_cast<RuntimeDataStore&>(*runtime).Shutdown();
}

}  // namespace PyBind
