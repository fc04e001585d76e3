#include "pybind/units/predicate_text.h"

#include <Python.h>

#include <vector>

#include "common/message_catalogue.h"
#include "por/flat/tuple_predicate.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/runtime.h"
#include "pybind/units/flat_factory.h"
#include "pycommon/error_codes.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/units/predicate_text.cpp");

namespace bp = boost::python;

// Collects one property token per item.
class FlatTokenProcessor final : public PyObjectProcessor {
 public:
  explicit FlatTokenProcessor(FlatFactory& flat) : flat_(flat) {}

  bool Process(const bp::object& item) override {
    Common::WString name = PredicateNameFromObject(VELRUN_TAG(1), item);
    if (name.empty()) {
      throw Common::Error::CreateWithText(VELRUN_TAG(2), kErrorEmptyPropertyName,
                                          Common::MessageCatalogue::Wide(Common::Msg::PyEmptyPropertyName));
    }
    tokens_.push_back(&flat_.PropertyPredicate(name));
    return false;
  }

  bool IsEmpty() const { return tokens_.empty(); }
  const std::string& Text() {
    Por::Flat::RangedPredicate predicate(tokens_.data(), tokens_.data() + tokens_.size());
    return flat_.InternPredicate(predicate);
  }

 private:
  FlatFactory& flat_;
  std::vector<const Por::Flat::PredicateToken*> tokens_;
};

}  // namespace

void ForEachPythonItem(Common::LineTag tag, const bp::object& iterable, PyObjectProcessor& processor) {
  ConvertPythonErrors(tag, [&] {
    bp::object iterator(bp::handle<>(PyObject_GetIter(iterable.ptr())));
    while (PyObject* next = PyIter_Next(iterator.ptr())) {
      if (processor.Process(bp::object(bp::handle<>(next)))) return;
    }
    if (PyErr_Occurred() != nullptr) bp::throw_error_already_set();
  });
}

Common::WString PredicateNameFromObject(Common::LineTag tag, const bp::object& name) {
  if (PyUnicode_Check(name.ptr())) return ToWString(tag, name);
  return ConvertPythonErrors(tag, [&] {
    bp::object text(bp::handle<>(PyUnicode_FromEncodedObject(name.ptr(), "utf-8", nullptr)));
    return ToWString(text);
  });
}

std::string PredicateTextFromObject(const bp::object& value) {
  // Names in the text are narrowed as stored names are.
  if (PyUnicode_Check(value.ptr())) return NarrowName(VELRUN_TAG(3), ToWString(VELRUN_TAG(7), value));
  RuntimeHolder runtime(VELRUN_TAG(4));
  FlatTokenProcessor tokens(runtime.GetFlatFactory());
  ForEachPythonItem(VELRUN_TAG(5), value, tokens);
  if (tokens.IsEmpty()) {
    throw Common::Error::CreateWithText(VELRUN_TAG(6), kErrorInvalidArgument,
                                        Common::MessageCatalogue::Wide(Common::Msg::PyInvalidArgument));
  }
  return tokens.Text();
}

}  // namespace PyBind
