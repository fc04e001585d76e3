#include "tol/history/record.h"

namespace Tol {
namespace History {
namespace Plain {
namespace Impl {
namespace {

const Por::NameRef kIs("Is");
const Por::NameRef kNil("Nil");
const Por::NameRef kPrimaryKeyTrait("PrimaryKey");
const Por::NameRef kForeignKeyTrait("ForeignKey");
const Por::NameRef kInstanceTrait("Instance");
const Por::NameRef kMeasure("Measure");
const Common::WString kByte(u"byte");

void WriteDefault(Por::Util::BuilderCursor& cursor, const Declared& property) {
  switch (property.value) {
    case Default::kDWord: cursor.DWord(0); break;
    case Default::kQWord: cursor.QWord(0); break;
    case Default::kSQWord: cursor.SQWord(0); break;
    case Default::kDouble: cursor.Double(0.0); break;
    case Default::kString: cursor.String(); break;
    case Default::kBlob: cursor.Blob(Por::Blob()); break;
    case Default::kGuid: cursor.Guid(Common::Guid()); break;
    case Default::kError: cursor.Error(Common::Error()); break;
    case Default::kNil: cursor.Nil(); break;
    case Default::kRecord: cursor.Composite().ApplySchema(property.record); break;
    case Default::kUnit: cursor.UnitContent(property.unit()); break;
  }
}

}  // namespace

Por::BaseObjectState DefaultState(Schema describe, Por::Construction::UnitFactory& factory,
                                  Por::ErrorHandler* handler) {
  RegisterSchemas();
  Por::Util::BuilderCursor cursor = Por::Util::MakeBuilderCursor(factory);
  cursor.Composite().ApplySchema(describe).End();
  return Por::BaseObjectState(cursor.Release(), &factory, handler);
}

Por::Util::BuilderCursor& Mark(Por::Util::BuilderCursor& cursor, const Common::WString& type) {
  return cursor.Trait(kIs).String(type).End();
}

Por::Util::BuilderCursor& Declare(Por::Util::BuilderCursor& cursor, const Declared* properties, size_t count) {
  for (const Declared* property = properties; property != properties + count; ++property) {
    cursor.Property(property->name);
    WriteDefault(cursor, *property);
    cursor.Trait(kNil).Nil().End();
    if (property->marks & kPrimaryKey) cursor.Trait(kPrimaryKeyTrait).Nil().End();
    if (property->marks & kForeignKey) cursor.Trait(kForeignKeyTrait).Nil().End();
    if (property->marks & kInstance) cursor.Trait(kInstanceTrait).Nil().End();
    if (property->marks & kMeasureByte) cursor.Trait(kMeasure).String(kByte).End();
    cursor.End();
  }
  return cursor;
}

}  // namespace Impl
}  // namespace Plain
}  // namespace History
}  // namespace Tol
