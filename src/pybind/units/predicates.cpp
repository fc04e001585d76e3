#include "pybind/units/predicates.h"

#include <Python.h>

#include <boost/python/class.hpp>
#include <boost/python/extract.hpp>

#include "common/message_catalogue.h"
#include "por/flat/tuple_predicate.h"
#include "pybind/runtime/arg_parse.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/native_function.h"
#include "pybind/runtime/runtime.h"
#include "pybind/units/flat_factory.h"
#include "pybind/units/predicate_text.h"
#include "pycommon/error_codes.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/units/predicates.cpp");

namespace bp = boost::python;

// The C++ side of FlatProcessor: scripts subclass it and override "process".
struct FlatProcessorObject {};

bp::object LatinText(const std::string& text) {
  return bp::object(bp::handle<>(PyUnicode_DecodeLatin1(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr)));
}

bp::object PredicateStr(const FlatPredicate& self) {
  RuntimeHolder runtime(VELRUN_TAG(1));
  std::vector<const Por::Flat::PredicateToken*> tokens = self.Tokens();
  Por::Flat::RangedPredicate predicate(tokens.data(), tokens.data() + tokens.size());
  return LatinText(runtime.GetFlatFactory().InternPredicate(predicate));
}

// This predicate and one more token: a property token, or a trait token.
FlatPredicate WithToken(const FlatPredicate& self, const bp::object& name, bool property) {
  RuntimeHolder runtime(VELRUN_TAG(2));
  Common::WString text = PredicateNameFromObject(VELRUN_TAG(3), name);
  if (text.empty()) {
    throw Common::Error::CreateWithText(
        VELRUN_TAG(4), property ? kErrorEmptyPropertyName : kErrorEmptyTraitName,
        Common::MessageCatalogue::Wide(property ? Common::Msg::PyEmptyPropertyName : Common::Msg::PyEmptyTraitName));
  }
  FlatFactory& flat = runtime.GetFlatFactory();
  return self.Extended(property ? flat.PropertyPredicate(text) : flat.TraitPredicate(text));
}

FlatPredicate WithProperty(const FlatPredicate& self, const bp::object& name) {
  return ArgParse::ConvertArgument(VELRUN_TAG(10), "Predicate.create_property_predicate", "name",
                                   "a property name (a non-empty str)", name,
                                   [&](const bp::object& v) { return WithToken(self, v, true); });
}
FlatPredicate WithTrait(const FlatPredicate& self, const bp::object& name) {
  return ArgParse::ConvertArgument(VELRUN_TAG(11), "Predicate.create_trait_predicate", "name",
                                   "a trait name (a non-empty str)", name,
                                   [&](const bp::object& v) { return WithToken(self, v, false); });
}

// The base class's "process": a subclass that does not override it has nothing to run.
bp::object ProcessNotOverridden(const bp::object& self, const bp::object&, const bp::object&, const bp::object&) {
  PyErr_Format(PyExc_NotImplementedError, "%.200s.process is not overridden", Py_TYPE(self.ptr())->tp_name);
  bp::throw_error_already_set();
  return bp::object();
}

std::shared_ptr<FlatProcessorObject> MakeProcessor(PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  CheckPositionalCall("FlatProcessor", nargs, kwnames, 0);
  return std::make_shared<FlatProcessorObject>();
}

std::shared_ptr<FlatPredicate> MakePredicate(PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
  CheckPositionalCall("Predicate", nargs, kwnames, 0);
  return std::make_shared<FlatPredicate>();
}

}  // namespace

FlatPredicate FlatPredicate::Extended(const Por::Flat::PredicateToken& token) const {
  FlatPredicate extended;
  extended.node_ = std::make_shared<const Node>(Node{node_, &token, node_ == nullptr ? 1 : node_->size + 1});
  return extended;
}

std::vector<const Por::Flat::PredicateToken*> FlatPredicate::Tokens() const {
  std::vector<const Por::Flat::PredicateToken*> tokens(node_ == nullptr ? 0 : node_->size);
  size_t i = tokens.size();
  for (const Node* node = node_.get(); node != nullptr; node = node->head.get()) tokens[--i] = node->last;
  return tokens;
}

bool PythonFlatProcessor::Process(const bp::object& predicate, const bp::object& type, const bp::object& value) {
  bp::object result = instance_.Get().attr("process")(predicate, type, value);
  const int truth = PyObject_IsTrue(result.ptr());
  if (truth < 0) bp::throw_error_already_set();
  return truth != 0;
}

bool IsFlatProcessorObject(const bp::object& value) {
  return IsInstanceOfRegistered<FlatProcessorObject>(VELRUN_TAG(8), value);
}

bp::object MakePredicateFromProperties(const bp::object& value) {
  return LatinText(ArgParse::ConvertArgument(VELRUN_TAG(12), "make_predicate_from_properties", "value",
                                             "predicate text (a str) or property names in order (a non-empty iterable)",
                                             value, [](const bp::object& v) { return PredicateTextFromObject(v); }));
}

void RegisterPredicateClasses() {
  bp::object processor = bp::class_<FlatProcessorObject, std::shared_ptr<FlatProcessorObject>>(
      "FlatProcessor", "Receives the flat records of a unit (Unit.to_flat): subclasses override process.",
      bp::no_init);
  DefConstructor<&MakeProcessor>(processor, {"", "A processor; subclasses override process."});
  DefMethod<Method<&ProcessNotOverridden>>(
      processor, "process", {"predicate, type, value, /", "Take one flat record; True stops the walk."});

  bp::object predicate = bp::class_<FlatPredicate, std::shared_ptr<FlatPredicate>>(
      "Predicate", "A path of property and trait tokens into a unit; Predicate() is the root.", bp::no_init);
  DefConstructor<&MakePredicate>(predicate, {"", "The root predicate, without tokens."});
  DefMethod<Method<&WithProperty>>(predicate, "create_property_predicate",
                                   {"name, /", "A new predicate: this one and a property token."});
  DefMethod<Method<&WithTrait>>(predicate, "create_trait_predicate",
                                {"name, /", "A new predicate: this one and a trait token."});
  DefMethod<Method<&PredicateStr>>(predicate, "__str__", {"", "The predicate text (.name, ^name)."});
}

}  // namespace PyBind
