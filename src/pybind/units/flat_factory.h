// The flat factory: the runtime's one object that names the flat value types for scripts (the
// constants NIL ... ITEM_ARRAY of the plain scope and their FlatTypeInfo class), interns predicates
// for scripts in the module-wide predicate dictionary, and hands out the integer unit builders by
// int mode.
//
// Made with the runtime, cleared at its shutdown: from then on every type look-up fails with
// 0x01FA0019. Used on Python threads holding the interpreter lock; the predicate operations take the
// factory's re-entrant lock.
#ifndef VELRUN_PYBIND_UNITS_FLAT_FACTORY_H_
#define VELRUN_PYBIND_UNITS_FLAT_FACTORY_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <boost/python/object.hpp>

#include "common/line_tag.h"
#include "common/sync.h"
#include "common/types.h"
#include "por/flat/predicate_dictionary.h"
#include "por/flat/tuple.h"
#include "por/unit_factory.h"
#include "pybind/runtime/namespaces.h"

namespace PyBind {

// Type ids of the flat type table (the flat value-type codes).
enum FlatTypeId : int32_t {
  kFlatNil = 0,
  kFlatBool = 1,
  kFlatByte = 2,
  kFlatDWord = 6,
  kFlatSQWord = 9,
  kFlatDouble = 10,
  kFlatBlob = 11,
  kFlatGuid = 12,
  kFlatString = 13,
  kFlatError = 14,
  kFlatArray = 15,
  kFlatItemByte = 20,
  kFlatItemSQWord = 27,
  kFlatItemArray = 33,
};

// The value behind a FlatTypeInfo constant: one type id.
class FlatTypeInfo : public Common::NonCopyable {
 public:
  explicit FlatTypeInfo(int32_t id) : id_(id) {}
  int32_t GetId() const { return id_; }

 private:
  int32_t id_;
};

// Builds units of one integer type from Python ints.
class IntegerUnitBuilder : public Common::NonCopyable {
 public:
  // The binding library's conversion to the builder's type: an int out of its range or another
  // object fails (0x01FA0002 or the Python error, "pyerr" 2).
  virtual std::unique_ptr<Por::Construction::Unit> Build(const boost::python::object& value) = 0;
  // The same unit made by `factory`.
  virtual std::unique_ptr<Por::Construction::Unit> Build(const boost::python::object& value,
                                                         Por::Construction::UnitFactory& factory) = 0;
};

class FlatTypesCollection : public Common::NonCopyable {
 public:
  // A new reference to the id's FlatTypeInfo object.
  virtual boost::python::object InfoById(int32_t id) = 0;
  virtual const std::string& NameById(int32_t id) = 0;
  // The id of a lower-case name, compared byte for byte.
  virtual int32_t IdByName(const std::string& name) = 0;
};

// Every look-up fails with 0x01FA0019: the collection in force while there is no type table.
class ThrowingFlatTypesCollection final : public FlatTypesCollection {
 public:
  boost::python::object InfoById(int32_t id) override;
  const std::string& NameById(int32_t id) override;
  int32_t IdByName(const std::string& name) override;
};

// Partners of the flat factory's conversions.
class FlatContext {
 public:
  virtual ~FlatContext() = default;
  // The interned text form of a predicate.
  virtual const std::string& InternPredicate(const Por::Flat::TuplePredicate& predicate) = 0;
};

// Receives the tuples of a unit; true stops the walk.
class FlatConsumer {
 public:
  virtual ~FlatConsumer() = default;
  virtual bool Consume(const Por::Flat::Tuple& tuple, FlatContext& context) = 0;
};

class FlatCollectionVisitor {
 public:
  virtual ~FlatCollectionVisitor() = default;
  // One flat record: predicate text, type id, value bytes in the flat encoding.
  virtual void Visit(const std::string& predicate, int32_t type, const void* data, size_t size) = 0;
};

class FlatCollection;

// Builds the units of nested collections while an outer build runs.
class FlatConstructionContext {
 public:
  virtual ~FlatConstructionContext() = default;
  virtual std::unique_ptr<Por::Construction::Unit> BuildUnit(FlatCollection& collection) = 0;
};

// Flat records, handed one by one to a visitor.
class FlatCollection {
 public:
  virtual ~FlatCollection() = default;
  virtual void Accept(FlatCollectionVisitor& visitor, FlatConstructionContext& context) = 0;
};

class FlatFactory : public Common::NonCopyable {
 public:
  virtual boost::python::object InfoById(int32_t id) = 0;
  virtual const std::string& NameById(int32_t id) = 0;
  // A FlatTypeInfo (or subclass instance) gives its id; any other object is read as an ASCII
  // type name.
  virtual int32_t IdFromObject(const boost::python::object& value) = 0;
  // The tuples of the unit (null subject) to the consumer, until it answers true.
  virtual void Flatten(const Por::View::Unit& unit, FlatConsumer& consumer) = 0;
  // The unit of the records; 0x01FA0001 (TraceLevel 1) when they make none.
  virtual std::unique_ptr<Por::Construction::Unit> BuildUnit(FlatCollection& collection) = 0;
  // The text form of the predicate, interned.
  virtual const std::string& InternPredicate(const Por::Flat::TuplePredicate& predicate) = 0;
  // The interned one-token predicates of a property or trait name (narrowed to bytes; a character
  // above U+00FF fails with 0x01FA0004).
  virtual const Por::Flat::PredicateToken& PropertyPredicate(const Common::WString& name) = 0;
  virtual const Por::Flat::PredicateToken& TraitPredicate(const Common::WString& name) = 0;
  // 0x01FA0023 (caused by 0x01FA0022 or 0x01FA0019) for an id without a builder.
  virtual std::shared_ptr<IntegerUnitBuilder> IntegerBuilderById(int32_t id) = 0;
  // None gives the default mode (SQWORD); else as IdFromObject. Failures: 0x01FA0023.
  virtual std::shared_ptr<IntegerUnitBuilder> IntegerBuilderForMode(const boost::python::object& mode) = 0;
};

class FlatFactoryBase final : public FlatFactory {
 public:
  // Defines FlatTypeInfo and the 34 type constants in `plain`. Needs the interpreter lock.
  FlatFactoryBase(ScopeClass<ScopePlain>& plain, Por::Construction::UnitFactory& factory);
  // Drops the type table's Python references: needs the interpreter lock while any remain.
  ~FlatFactoryBase() override;

  boost::python::object InfoById(int32_t id) override { return types_->InfoById(id); }
  const std::string& NameById(int32_t id) override { return types_->NameById(id); }
  int32_t IdFromObject(const boost::python::object& value) override;
  void Flatten(const Por::View::Unit& unit, FlatConsumer& consumer) override;
  std::unique_ptr<Por::Construction::Unit> BuildUnit(FlatCollection& collection) override;
  const std::string& InternPredicate(const Por::Flat::TuplePredicate& predicate) override;
  const Por::Flat::PredicateToken& PropertyPredicate(const Common::WString& name) override;
  const Por::Flat::PredicateToken& TraitPredicate(const Common::WString& name) override;
  std::shared_ptr<IntegerUnitBuilder> IntegerBuilderById(int32_t id) override;
  std::shared_ptr<IntegerUnitBuilder> IntegerBuilderForMode(const boost::python::object& mode) override;

  Por::Construction::UnitFactory& GetUnitFactory() { return factory_; }
  // Drops the type table (at runtime shutdown, with the interpreter lock held).
  void Clear();

 private:
  class SupportedTypes;

  int32_t default_int_mode_ = kFlatSQWord;
  Por::Construction::UnitFactory& factory_;
  Common::CriticalSection lock_;  // re-entrant: a nested build may intern predicates
  Por::Flat::PredicateDictionary dictionary_;
  ThrowingFlatTypesCollection throwing_;
  std::unique_ptr<SupportedTypes> table_;
  FlatTypesCollection* types_;
  std::map<int32_t, std::shared_ptr<IntegerUnitBuilder>> integer_builders_;
  // The same builders by id, for the look-up of every conversion.
  std::shared_ptr<IntegerUnitBuilder> integer_builders_by_id_[kFlatItemSQWord + 1];
};

// A property or trait name given by a script, narrowed to bytes by the low byte of each UTF-16
// unit; a character above U+00FF would be stored mangled and fails with 0x01FA0004 at `tag`.
std::string NarrowName(Common::LineTag tag, const Common::WString& name);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_UNITS_FLAT_FACTORY_H_
