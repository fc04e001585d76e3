// The scope "remoting": the ids of the run-script command and CommandContext, which pairs a
// command's argument with the connection it came on.
#include <boost/python/class.hpp>
#include <boost/python/dict.hpp>
#include <boost/python/scope.hpp>
#include <boost/python/tuple.hpp>
#include <memory>

#include "common/guid.h"
#include "pybind/runtime/arg_parse.h"
#include "pybind/runtime/guid.h"
#include "pybind/runtime/platform_scopes.h"
#include "pybind/runtime/native_function.h"
#include "pybind/runtime/runtime.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/runtime/remoting_scope.cpp");

namespace bp = boost::python;

constexpr char kRunScriptBusiness[] = "007665E9-FC5B-4BDB-8516-CE9C1029C545";
constexpr char kRunScriptInfra[] = "D77E80BD-410A-468E-B593-FC8467A0D91B";

// The argument of a command and its connection; immutable.
struct CommandContext {
  bp::object argument;
  bp::object connection;
};

// CommandContext(argument=..., connection=...): both keywords required, nothing positional.
struct ContextSignature {
  ContextSignature() : signature("CommandContext") {
    argument = signature.AddKeywordArgument("argument", ArgParse::kRequired);
    connection = signature.AddKeywordArgument("connection", ArgParse::kRequired);
  }
  ArgParse::Signature signature;
  size_t argument, connection;
};

std::shared_ptr<CommandContext> MakeCommandContext(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto context = std::make_shared<CommandContext>();
  try {
    const ContextSignature& s = ArgParse::Declared<ContextSignature>();
    ArgParse::Values values;
    s.signature.Parse(args, nargs, kwnames, values);
    context->argument = values.Object(s.argument);
    context->connection = values.Object(s.connection);
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(VELRUN_TAG(2), error);
  }
  return context;
}

bp::object Argument(const CommandContext& self) { return self.argument; }
bp::object Connection(const CommandContext& self) { return self.connection; }

bp::object CommandId(const char* text) {
  Common::GuidTemplate id;
  Common::GuidTemplate::Parse(id, text);
  return GuidToPython(id);
}

}  // namespace

void RegisterRemotingScope() {
  RuntimeHolder runtime(VELRUN_TAG(3));
  ScopeClass<ScopeRemoting>& remoting = runtime.GetNamespaceSelector().GetRemotingScope();
  bp::scope in_remoting(remoting);
  remoting.attr("RUN_SCRIPT_COMMAND_ID_BUSINESS") = CommandId(kRunScriptBusiness);
  remoting.attr("RUN_SCRIPT_COMMAND_ID_INFRA") = CommandId(kRunScriptInfra);
  bp::object context = bp::class_<CommandContext, std::shared_ptr<CommandContext>, boost::noncopyable>(
      "CommandContext", "The argument of a command and the connection it came on.", bp::no_init);
  DefConstructor<&MakeCommandContext>(context, {ArgParse::Declared<ContextSignature>().signature.Parameters(),
                                                "The context of a command: its argument and its connection."});
  DefProperty<Method<&Argument>>(context, "argument", "The command's argument.");
  DefProperty<Method<&Connection>>(context, "connection", "The connection the command came on.");
}

}  // namespace PyBind
