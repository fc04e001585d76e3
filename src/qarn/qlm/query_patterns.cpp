#include "qarn/qlm/query_patterns.h"

#include "por/util/properties.h"
#include "qarn/qlm/unit_forms.h"

namespace Qarn {
namespace Qlm {
namespace Query {
namespace Patterns {
namespace {

using Por::Construction::UnitFactory;
using Por::Util::BuilderCursor;

// Writes one property per tag, named by its GUID text, holding the widened value.
class KeyTagBuilder final : public ItemKeyTagConsumer {
 public:
  explicit KeyTagBuilder(BuilderCursor& cursor) : cursor_(cursor) {}
  bool OnTag(const ItemKeyTag& tag) override {
    cursor_.Property(Por::NameRef(TagIdText(tag.id))).String(Common::WidenBytes(tag.value)).End();
    return false;
  }

 private:
  BuilderCursor& cursor_;
};

Dml::ViewSpec View(OwnedUnit pattern) { return Dml::ViewSpec(std::shared_ptr<const Por::View::Unit>(std::move(pattern)), nullptr); }

}  // namespace

Dml::ViewSpec ClassView(const Common::WString& class_name, UnitFactory& factory) {
  return View(Por::Util::MakeBuilderCursor(factory).Composite().Trait("Is").String(class_name).End().End().Release());
}

Dml::ViewSpec ItemTypesView(UnitFactory& factory) { return ClassView(kItemTypeClass, factory); }

OwnedUnit ItemBasePattern(UnitFactory& factory) {
  return Por::Util::MakeBuilderCursor(factory).Composite().Trait("Is").String(kItemClass).End().End().Release();
}

BuilderCursor& WriteKeyPattern(BuilderCursor& cursor, const ItemKey& key) {
  cursor.Composite()
      .Property("LocalID").String(key.GetLocalId()).End()
      .Property("ItemType").String(Common::WidenBytes(key.GetTypeId())).End()
      .Trait("PrimaryKey").Nil().End()
      .Trait("Is").String(kItemKeyClass).End();
  KeyTagBuilder tags(cursor);
  key.EnumerateTags(tags);
  return cursor;
}

OwnedUnit ItemByKeyPattern(const ItemKey& key, UnitFactory& factory) {
  BuilderCursor cursor = Por::Util::MakeBuilderCursorInto(ItemBasePattern(factory), factory);
  cursor.Composite().Property("ID").Composite().Trait("EqualValue");
  WriteKeyPattern(cursor, key);
  return cursor.End().End().End().Release();
}

OwnedUnit ItemsByParentPattern(const ItemKey& parent, UnitFactory& factory) {
  BuilderCursor cursor = Por::Util::MakeBuilderCursorInto(ItemBasePattern(factory), factory);
  cursor.Composite().Property("Parents").Array().Trait("IncludedInArray");
  WriteKeyPattern(cursor, parent);
  return cursor.End().End().End().Release();
}

OwnedUnit ItemByParentAndNamePattern(const ItemKey& parent, const Common::WString& name, UnitFactory& factory) {
  return Por::Util::MakeBuilderCursorInto(ItemsByParentPattern(parent, factory), factory)
      .Composite()
      .Property("PathElement").String(name).Trait("EqualValue").String(name)
      .End().End().End()
      .Release();
}

Dml::ViewSpec ItemByKeyView(const ItemKey& key, UnitFactory& factory) { return View(ItemByKeyPattern(key, factory)); }

Dml::ViewSpec ItemsByParentView(const ItemKey& parent, UnitFactory& factory) {
  return View(ItemsByParentPattern(parent, factory));
}

Dml::ViewSpec ItemByParentAndNameView(const ItemKey& parent, const Common::WString& name, UnitFactory& factory) {
  return View(ItemByParentAndNamePattern(parent, name, factory));
}

void AddBrowsingSession(Por::Construction::Unit& options, const Common::Guid& session, UnitFactory& factory) {
  Por::Util::AddProperty(options, "BrowsingSession", factory.CreateGuid(session), factory);
}

}  // namespace Patterns
}  // namespace Query
}  // namespace Qlm
}  // namespace Qarn
