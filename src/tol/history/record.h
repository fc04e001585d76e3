// The machinery of the activity history records: plain data objects over units whose schema is at
// once their class description and the default unit of a new record.
//
// A record class derives, through one chain, from Por::BaseObject and adds no data of its own. Its
// schema builder (Describe) adds, inside an open composite, its base's schema, one trait "Is" with
// its type name, then its own properties; every declared property carries the trait "Nil" until a
// value is assigned. The type name is also the construction keyword of the schema builder.
#ifndef VELRUN_TOL_HISTORY_RECORD_H_
#define VELRUN_TOL_HISTORY_RECORD_H_

#include <cstddef>
#include <memory>

#include "por/base_object.h"
#include "por/in_memory_unit_factory.h"
#include "por/util/builder_cursor.h"
#include "por/util/static_instance.h"

namespace Tol {
namespace History {
namespace Plain {

using Schema = Por::Util::BuilderCursor (*)(Por::Util::BuilderCursor cursor);

// Registers the schema builder of every record class (the history records, then the close-session
// request and response) under its type name. Idempotent: the module calls it at start and the
// first record made does, so that a program linking the library has them whether or not it loads
// the module.
void RegisterSchemas();

namespace Impl {

// The state of a new record: a composite that `describe` fills, made with the factory.
Por::BaseObjectState DefaultState(Schema describe, Por::Construction::UnitFactory& factory,
                                  Por::ErrorHandler* handler);

// What a declared property holds by default.
enum class Default { kDWord, kQWord, kSQWord, kDouble, kString, kBlob, kGuid, kError, kNil, kRecord, kUnit };

// The marks that follow "Nil" on a property's value, written in this order.
enum Marks : unsigned {
  kNoMarks = 0,
  kPrimaryKey = 1,
  kForeignKey = 2,
  kInstance = 4,
  kMeasureByte = 8,  // "Measure" = "byte"
};

struct Declared {
  Por::NameRef name;
  Default value;
  unsigned marks = kNoMarks;
  Schema record = nullptr;  // kRecord: the default is a composite that this schema fills
  const Por::View::Unit& (*unit)() = nullptr;  // kUnit: the default is a copy of this unit
};

// Adds the trait "Is" = type.
Por::Util::BuilderCursor& Mark(Por::Util::BuilderCursor& cursor, const Common::WString& type);
// Declares the properties in order.
Por::Util::BuilderCursor& Declare(Por::Util::BuilderCursor& cursor, const Declared* properties, size_t count);
template <size_t N>
Por::Util::BuilderCursor& Declare(Por::Util::BuilderCursor& cursor, const Declared (&properties)[N]) {
  return Declare(cursor, properties, N);
}

}  // namespace Impl

// The class-wide parts of a record class `Class` deriving from `Base`: construction through the
// class's Describe, the class description and the description accessor.
template <class Class, class Base>
class RecordClass : public Base {
 public:
  // A new record: the class's default unit built with the factory. A null handler stands for the
  // throwing one.
  explicit RecordClass(Por::Construction::UnitFactory& factory, Por::ErrorHandler* handler = nullptr)
      : Base(Impl::DefaultState(&Class::Describe, factory, handler)) {
    this->SetDescriptionAccessor(&AccessDescription);
  }
  // Adopts the unit, factory and handler of the state (a stored or received record).
  explicit RecordClass(const Por::BaseObjectState& state) : Base(state) {
    this->SetDescriptionAccessor(&AccessDescription);
  }

  // The default unit of the class, built over the process-wide factory.
  static std::unique_ptr<Por::Construction::Unit> CreateDescription() {
    return Class(*Por::Construction::InMemoryUnitFactory::Instance()).CreateUnit();
  }
  // The class description: made once on first demand and shared read-only.
  static const Por::View::Unit& ClassDescription() {
    static Por::Util::StaticInstance description(
        []() -> std::unique_ptr<Common::NonCopyable> { return CreateDescription(); });
    return static_cast<const Por::Construction::Unit&>(*description.Get());
  }

 protected:
  // A record without unit or factory: every access to its unit throws 0xFA0001.
  RecordClass() { this->SetDescriptionAccessor(&AccessDescription); }

 private:
  static const Por::View::Unit& AccessDescription(const Por::BaseObject&) { return ClassDescription(); }
};

}  // namespace Plain
}  // namespace History
}  // namespace Tol

#endif  // VELRUN_TOL_HISTORY_RECORD_H_
