// velrun.plain.Predicate, the predicates scripts build token by token, and velrun.plain.FlatProcessor,
// the class scripts subclass to receive the flat records of a unit (Unit.to_flat).
#ifndef VELRUN_PYBIND_UNITS_PREDICATES_H_
#define VELRUN_PYBIND_UNITS_PREDICATES_H_

#include <cstddef>
#include <memory>
#include <vector>

#include <boost/python/object.hpp>

#include "por/flat/predicate_token.h"
#include "pybind/services/python_ref.h"

namespace PyBind {

// A chain of interned tokens; extending a predicate shares its head, never copies it.
class FlatPredicate {
 public:
  // The root predicate: no tokens.
  FlatPredicate() = default;

  FlatPredicate Extended(const Por::Flat::PredicateToken& token) const;
  // The tokens, first to last.
  std::vector<const Por::Flat::PredicateToken*> Tokens() const;

 private:
  struct Node {
    std::shared_ptr<const Node> head;
    const Por::Flat::PredicateToken* last;
    size_t size;
  };
  std::shared_ptr<const Node> node_;
};

// Receives flat records; true stops the walk.
class FlatProcessor {
 public:
  virtual ~FlatProcessor() = default;
  virtual bool Process(const boost::python::object& predicate, const boost::python::object& type,
                       const boost::python::object& value) = 0;
};

// The processor of a FlatProcessor instance: its method "process", whose result is read as a
// bool. A Python exception of the method leaves as boost::python::error_already_set.
class PythonFlatProcessor final : public FlatProcessor {
 public:
  explicit PythonFlatProcessor(const boost::python::object& instance) : instance_(instance) {}
  bool Process(const boost::python::object& predicate, const boost::python::object& type,
               const boost::python::object& value) override;

 private:
  PythonRef instance_;
};

// Whether `value` is an instance of FlatProcessor (or of a subclass).
bool IsFlatProcessorObject(const boost::python::object& value);

// Registers FlatProcessor and Predicate in the current scope.
void RegisterPredicateClasses();

// make_predicate_from_properties of the plain scope.
boost::python::object MakePredicateFromProperties(const boost::python::object& value);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_UNITS_PREDICATES_H_
