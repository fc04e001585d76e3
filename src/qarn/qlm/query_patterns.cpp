#include "qarn/qlm/query_patterns.h"

#include "por/util/arrays.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/util/value_access.h"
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

namespace {

// Adds the "Or" of what can match one of the names.
OwnedUnit WithNameAlternatives(OwnedUnit pattern, const ChildNames& names, UnitFactory& factory) {
  auto value_in = [&factory](const std::vector<Common::WString>& values) {
    OwnedUnit list = factory.CreateArray();
    Por::Construction::ArrayValue& elements = Por::Util::GetConstructionArrayValue(*list);
    for (const Common::WString& value : values) elements.PushBack(factory.CreateString(value));
    OwnedUnit unit = factory.CreateString(Common::WString());
    Por::Util::AddTrait(*unit, "ValueIn", std::move(list), factory);
    return unit;
  };
  // {name: unit} or {outer: {name: unit}}
  auto alternative = [&factory](const Por::NameRef* outer, const Por::NameRef& name, OwnedUnit unit) {
    OwnedUnit composite = factory.CreateComposite();
    Por::Util::AddProperty(*composite, name, std::move(unit), factory);
    if (outer == nullptr) return composite;
    OwnedUnit wrapped = factory.CreateComposite();
    Por::Util::AddProperty(*wrapped, *outer, std::move(composite), factory);
    return wrapped;
  };
  const Por::NameRef attributes("Attributes");
  const Por::NameRef id("ID");
  OwnedUnit alternatives = factory.CreateArray();
  Por::Construction::ArrayValue& array = Por::Util::GetConstructionArrayValue(*alternatives);
  array.PushBack(alternative(nullptr, names.display_names ? Por::NameRef("DisplayedName") : Por::NameRef("PathElement"),
                             value_in(names.names)));
  array.PushBack(alternative(&attributes, Por::NameRef("AlternativeNames"), factory.CreateNil()));
  array.PushBack(alternative(&attributes, Por::NameRef("CaseSensitiveResolveFlag"), factory.CreateBoolean(false)));
  if (!names.types.empty()) {
    std::vector<Common::WString> types;
    for (const std::string& type : names.types) types.push_back(Common::WidenBytes(type));
    array.PushBack(alternative(&id, Por::NameRef("ItemType"), value_in(types)));
  }
  Por::Util::AddTrait(*pattern, "Or", std::move(alternatives), factory);
  return pattern;
}

}  // namespace

OwnedUnit MatchingChildrenPattern(const ItemKey& parent, const ChildNames& names, UnitFactory& factory) {
  return WithNameAlternatives(ItemsByParentPattern(parent, factory), names, factory);
}

OwnedUnit NamedItemsPattern(const ChildNames& names, UnitFactory& factory) {
  return WithNameAlternatives(ItemBasePattern(factory), names, factory);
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
