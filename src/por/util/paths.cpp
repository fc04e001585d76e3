#include "por/util/paths.h"

#include "common/number_format.h"
#include "por/limits.h"
#include "por/module_error.h"
#include "por/util/arrays.h"
#include "por/util/builder_cursor.h"
#include "por/util/copy_unit.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "por/util/unit_compare.h"
#include "por/util/value_access.h"
#include "por/value_type_index.h"
#include "por/visitors.h"

namespace Por {
namespace Util {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("por/util/paths.cpp");

const Common::ErrorFieldsKind kPathErrors{{"path", Common::ErrorFieldType::kWide},
                                          {"token", Common::ErrorFieldType::kAnsi}};

bool IsSeparator(Common::WChar c) { return c == u'.' || c == u'^'; }

struct Step {
  bool trait = false;
  std::string token;
};

// Reads the step that starts at `pos`: at a separator, or at the start of a path that leaves the
// first separator out. Separators pair from the left: a doubled one is one literal character.
void ReadStep(const Common::WString& path, size_t& pos, Step& step) {
  step.trait = false;
  step.token.clear();
  if (pos < path.size() && IsSeparator(path[pos])) step.trait = path[pos++] == u'^';
  while (pos < path.size()) {
    Common::WChar c = path[pos];
    if (IsSeparator(c)) {
      if (pos + 1 >= path.size() || path[pos + 1] != c) break;
      ++pos;
    }
    step.token.push_back(static_cast<char>(c & 0xFF));
    ++pos;
  }
}

// A path builds one unit level per step: more steps than units from outside may nest are refused
// (copies, comparisons and writers of the result recurse once per level).
void CheckPathDepth(size_t steps, const Common::WString& path) {
  if (steps > kMaxUnitNesting) {
    ThrowModuleError(VELRUN_TAG(10), ErrorCode::kGeneral, Common::Msg::PorPathTooDeep, path,
                     Common::DecimalWText(kMaxUnitNesting));
  }
}

// A decimal element index: digits only, within 32 bits.
bool ParseIndex(const std::string& token, uint32_t& index) {
  if (token.empty() || token.size() > 10) return false;
  uint64_t value = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return false;
  index = static_cast<uint32_t>(value);
  return true;
}

// The Construction unit behind a trait value: trait sets of Construction units hold Construction
// units; the trait's value may be changed in place when it is the only trait of its name.
Construction::Unit* AsConstruction(const View::Unit* unit) {
  if (unit == nullptr) return nullptr;
  auto* construction = dynamic_cast<const Construction::Unit*>(unit);
  if (construction == nullptr) ThrowUnexpectedValueType();
  return const_cast<Construction::Unit*>(construction);
}

// Reads one property or element step inside the visit of a View unit, so that views making their
// values on the fly work too; a unit that is neither composite nor array is a type mismatch.
class ViewStepReader final : public View::TypeMismatchThrowingVisitor {
 public:
  ViewStepReader(const Step& step, bool get) : TypeMismatchThrowingVisitor(Type::kComposite), step_(step), get_(get) {}

  void VisitArray(const View::ArrayValue& array) override {
    uint32_t index = 0;
    if (!ParseIndex(step_.token, index)) return;
    if (index >= array.GetSize()) {
      if (get_) ThrowOutOfRange();
      return;
    }
    auto keep = MakeProcessor<const View::Unit>([&](const View::Unit& element) {
      found = &element;
      return true;
    });
    array.At(index, keep);
  }

  void VisitComposite(const View::CompositeValue& composite) override {
    auto keep = MakeProcessor<const View::Property>([&](const View::Property& property) {
      found = &property.GetUnit();
      return true;
    });
    composite.Find(NameRef(step_.token), keep);
  }

  const View::Unit* found = nullptr;

 private:
  const Step& step_;
  bool get_;
};

// One lookup step. `get`: a missing trait or an index past the end throws instead of answering null.
const View::Unit* ViewStep(const View::Unit& unit, const Step& step, bool get) {
  if (step.trait) {
    NameRef name(step.token);
    return get ? &GetUniqueTraitValue(unit, name) : FindUniqueTraitValue(unit, name);
  }
  ViewStepReader reader(step, get);
  unit.Accept(reader);
  return reader.found;
}

// A property or element step through a unit that has neither finds nothing.
const View::Unit* LenientViewStep(const View::Unit& unit, const Step& step, bool get) {
  if (!step.trait) {
    const int type = GetValueTypeIndex(unit);
    if (type != Type::kComposite && type != Type::kArray) return nullptr;
  }
  return ViewStep(unit, step, get);
}

Construction::Unit* ConstructionStep(Construction::Unit& unit, const Step& step, bool get) {
  NameRef name(step.token);
  if (step.trait) return AsConstruction(get ? &GetUniqueTraitValue(unit, name) : FindUniqueTraitValue(unit, name));
  if (Construction::ArrayValue* array = FindConstructionArrayValue(unit)) {
    uint32_t index = 0;
    if (!ParseIndex(step.token, index)) return nullptr;
    if (!get && index >= array->GetSize()) return nullptr;
    return GetConstructionArrayElement(unit, index);
  }
  Construction::Property* property = FindConstructionProperty(unit, name);
  return property != nullptr ? &property->GetUnit() : nullptr;
}

template <class U, class F>
U* Lookup(const Common::WString& path, U& root, bool get, F step_function) {
  U* unit = &root;
  Step step;
  size_t pos = 0;
  while (unit != nullptr && pos < path.size()) {
    ReadStep(path, pos, step);
    unit = step_function(*unit, step, get);
  }
  if (unit == nullptr && get) {
    ThrowModuleError(VELRUN_TAG(1), ErrorCode::kBranchNotFound, Common::Msg::PorBranchNotFound, path);
  }
  return unit;
}

// The tokens of a dot path; empty for the root. Throws for a malformed path.
std::vector<std::string> ParseDotPath(const Common::WString& path) {
  std::vector<std::string> tokens;
  if (path.empty()) return tokens;
  if (path[0] != u'.') {
    ThrowModuleError(VELRUN_TAG(2), ErrorCode::kGeneral, Common::Msg::PorPathBadStart, path);
  }
  std::string token;
  size_t i = 1;
  if (i == path.size()) {
    ThrowModuleError(VELRUN_TAG(3), ErrorCode::kGeneral, Common::Msg::PorPathEmptyToken, path);
  }
  while (i < path.size()) {
    if (path[i] != u'.') {
      token.push_back(static_cast<char>(path[i] & 0xFF));
      ++i;
      continue;
    }
    size_t run = 0;
    while (i + run < path.size() && path[i + run] == u'.') ++run;
    if (run % 2 == 0) {
      token.append(run / 2, '.');
    } else {
      if (i + run == path.size()) {
        ThrowModuleError(VELRUN_TAG(4), ErrorCode::kGeneral, Common::Msg::PorPathBadEnd, path);
      }
      if (token.empty()) {
        ThrowModuleError(VELRUN_TAG(5), ErrorCode::kGeneral, Common::Msg::PorPathEmptyToken, path);
      }
      tokens.push_back(std::move(token));
      token.assign((run - 1) / 2, '.');
    }
    i += run;
  }
  tokens.push_back(std::move(token));
  CheckPathDepth(tokens.size(), path);
  return tokens;
}

// Composites holding each other for tokens[from + 1..], with `leaf` under the last token: the unit
// to store under tokens[from].
std::unique_ptr<Construction::Unit> BuildChain(const std::vector<std::string>& tokens, size_t from,
                                               std::unique_ptr<Construction::Unit> leaf,
                                               Construction::UnitFactory& factory) {
  for (size_t j = tokens.size() - 1; j > from; --j) {
    std::unique_ptr<Construction::Unit> composite = factory.CreateComposite();
    AddProperty(*composite, NameRef(tokens[j]), std::move(leaf), factory);
    leaf = std::move(composite);
  }
  return leaf;
}

class PathCollector final : public PathConsumer {
 public:
  explicit PathCollector(std::vector<Common::WString>& paths) : paths_(paths) {}
  bool OnPath(const Common::WString& path) override {
    paths_.push_back(path);
    return false;
  }

 private:
  std::vector<Common::WString>& paths_;
};

class TraitPathEnumerator {
 public:
  TraitPathEnumerator(const NameRef& name, PathConsumer& consumer, bool descend_traits)
      : name_(name), consumer_(consumer), descend_traits_(descend_traits) {}

  // Visits the children and (optionally) the trait values of `unit`, whose path is path_.
  void Children(const View::Unit& unit) {
    struct Reader final : View::NullVisitor {
      explicit Reader(TraitPathEnumerator& owner) : owner(owner) {}
      void VisitArray(const View::ArrayValue& array) override {
        uint32_t index = 0;
        auto each = MakeProcessor<const View::Unit>([&](const View::Unit& element) {
          owner.Visit(element, u'.', Common::WidenBytes(std::to_string(index++)));
          return owner.stopped_;
        });
        array.ForEach(each);
      }
      void VisitComposite(const View::CompositeValue& composite) override {
        auto each = MakeProcessor<const View::Property>([&](const View::Property& property) {
          owner.Visit(property.GetUnit(), u'.', EscapePathToken(property.GetName()));
          return owner.stopped_;
        });
        composite.ForEach(each);
      }
      TraitPathEnumerator& owner;
    } reader(*this);
    unit.Accept(reader);
    if (descend_traits_ && !stopped_) {
      auto each = MakeProcessor<const View::Trait>([&](const View::Trait& trait) {
        Visit(trait.GetValue(), u'^', EscapePathToken(trait.GetName()));
        return stopped_;
      });
      unit.GetTraits().ForEach(each);
    }
  }

 private:
  void Visit(const View::Unit& unit, Common::WChar separator, const Common::WString& token) {
    size_t length = path_.size();
    path_.push_back(separator);
    path_.append(token);
    if (HasTrait(unit, name_) && consumer_.OnPath(path_)) {
      stopped_ = true;
    } else {
      Children(unit);
    }
    path_.resize(length);
  }

  const NameRef& name_;
  PathConsumer& consumer_;
  bool descend_traits_;
  bool stopped_ = false;
  Common::WString path_;
};

// Replaces, among the traits of `name`, the one whose value is UnitsEqual to `old_unit` by `value`.
void ReplaceTrait(Construction::Unit& parent, const NameRef& name, const View::Unit& old_unit,
                  std::unique_ptr<Construction::Unit> value, Construction::UnitFactory& factory) {
  std::vector<std::unique_ptr<View::Trait>> kept;
  bool skipped = false;
  auto each = MakeProcessor<const View::Trait>([&](const View::Trait& trait) {
    if (!skipped && UnitsEqual(trait.GetValue(), old_unit)) {
      skipped = true;
    } else {
      kept.push_back(factory.CreateTrait(name, CopyUnit(trait.GetValue(), factory)));
    }
    return false;
  });
  parent.GetTraits().ForEachNamed(name, each);
  std::unique_ptr<View::Trait> added = factory.CreateTrait(name, std::move(value));
  Construction::Traits& traits = parent.GetTraits();
  traits.Remove(name);
  for (std::unique_ptr<View::Trait>& trait : kept) traits.Add(std::move(trait));
  traits.Add(std::move(added));
}

}  // namespace

Common::WString EscapePathToken(const NameRef& name) {
  Common::WString out;
  for (const char* p = name.GetText(); *p != '\0'; ++p) {
    auto c = static_cast<Common::WChar>(static_cast<unsigned char>(*p));
    if (IsSeparator(c)) out.push_back(c);
    out.push_back(c);
  }
  return out;
}

Common::WString MakePathSegment(const NameRef& name) {
  Common::WString out(1, u'.');
  out += EscapePathToken(name);
  return out;
}

Common::WString AppendPathSegment(const Common::WString& path, const NameRef& name) {
  Common::WString out = path;
  AppendPathSegmentInPlace(out, name);
  return out;
}

void AppendPathSegmentInPlace(Common::WString& path, const NameRef& name) {
  path.push_back(u'.');
  path.append(EscapePathToken(name));
}

NameRef SplitPath(Common::WString& path, bool* is_trait) {
  if (path.empty() || (path.size() == 1 && IsSeparator(path[0]))) return NameRef();
  // From the right: a run of one separator character pairs up from its right end, so an odd run's
  // leftmost character is the separator and the rest belong to the token.
  size_t i = path.size();
  size_t separator = Common::WString::npos;
  while (i > 0) {
    Common::WChar c = path[i - 1];
    if (!IsSeparator(c)) {
      --i;
      continue;
    }
    size_t run = 0;
    while (run < i && path[i - 1 - run] == c) ++run;
    if (run % 2 == 1) {
      separator = i - run;
      break;
    }
    i -= run;
  }
  size_t begin = separator == Common::WString::npos ? 0 : separator + 1;
  std::string token;
  for (size_t j = begin; j < path.size(); ++j) {
    if (IsSeparator(path[j]) && j + 1 < path.size() && path[j + 1] == path[j]) ++j;
    token.push_back(static_cast<char>(path[j] & 0xFF));
  }
  if (separator == Common::WString::npos) {
    path.clear();
  } else {
    if (is_trait != nullptr) *is_trait = path[separator] == u'^';
    path.resize(separator);
  }
  return NameRef(token);
}

const View::Unit* FindUnitByPath(const Common::WString& path, const View::Unit& root) {
  return Lookup(path, root, false, &ViewStep);
}

const View::Unit* FindUnitAlongPath(const Common::WString& path, const View::Unit& root) {
  return Lookup(path, root, false, &LenientViewStep);
}

bool HasUnitAtPath(const Common::WString& path, const View::Unit& root) {
  return FindUnitByPath(path, root) != nullptr;
}

const View::Unit& GetUnitByPath(const Common::WString& path, const View::Unit& root) {
  return *Lookup(path, root, true, &ViewStep);
}

Construction::Unit* FindConstructionUnitByPath(const Common::WString& path, Construction::Unit& root) {
  return Lookup(path, root, false, &ConstructionStep);
}

Construction::Unit& GetConstructionUnitByPath(const Common::WString& path, Construction::Unit& root) {
  return *Lookup(path, root, true, &ConstructionStep);
}

void EnumerateTraitPaths(const View::Unit& root, const NameRef& trait, PathConsumer& consumer, bool descend_traits) {
  TraitPathEnumerator(trait, consumer, descend_traits).Children(root);
}

void CollectTraitPaths(const View::Unit& root, const NameRef& trait, std::vector<Common::WString>& paths,
                       bool descend_traits) {
  PathCollector collector(paths);
  EnumerateTraitPaths(root, trait, collector, descend_traits);
}

std::unique_ptr<Construction::Unit> BuildUnitAtPath(const Common::WString& path, std::unique_ptr<Construction::Unit> root,
                                                    const View::Unit& value, Construction::UnitFactory& factory) {
  BuilderCursor cursor =
      root != nullptr ? MakeBuilderCursorInto(std::move(root), factory) : MakeBuilderCursor(factory);
  size_t steps = 0;
  Step step;
  for (size_t pos = 0; pos < path.size(); ++steps) {
    CheckPathDepth(steps + 1, path);
    ReadStep(path, pos, step);
    if (step.trait) {
      cursor.Trait(NameRef(step.token));
    } else {
      cursor.Composite().Property(NameRef(step.token));
    }
  }
  cursor.Unit(value);
  for (size_t i = 0; i < steps; ++i) cursor.End();
  return cursor.Release();
}

void PutUnitAtPath(std::unique_ptr<Construction::Unit>& root, const Common::WString& path, const View::Unit& value,
                   Construction::UnitFactory& factory) {
  std::vector<std::string> tokens = ParseDotPath(path);
  std::unique_ptr<Construction::Unit> copy = CopyUnit(value, factory);
  if (tokens.empty()) {
    root = std::move(copy);
    return;
  }
  // Everything that can fail is checked before the tree changes: the deepest existing composite on
  // the way is found, the missing part is built detached and then stored with one Set.
  Construction::Unit* attach = nullptr;
  size_t depth = 0;
  if (root != nullptr) {
    int type = GetValueTypeIndex(*root);
    if (type == Type::kComposite) {
      attach = root.get();
    } else if (type != Type::kNil) {
      throw MakeTypeMismatchError(Type::kComposite, type);
    }
  }
  while (attach != nullptr && depth + 1 < tokens.size()) {
    Construction::Property* property = FindConstructionProperty(*attach, NameRef(tokens[depth]));
    if (property == nullptr) break;
    int type = GetValueTypeIndex(property->GetUnit());
    if (type == Type::kNil) break;  // replaced by a new composite
    if (type != Type::kComposite) throw MakeTypeMismatchError(Type::kComposite, type);
    attach = &property->GetUnit();
    ++depth;
  }
  std::unique_ptr<Construction::Unit> chain = BuildChain(tokens, depth, std::move(copy), factory);
  if (attach != nullptr) {
    AddProperty(*attach, NameRef(tokens[depth]), std::move(chain), factory);
    return;
  }
  std::unique_ptr<Construction::Unit> new_root = factory.CreateComposite();
  AddProperty(*new_root, NameRef(tokens[0]), std::move(chain), factory);
  root = std::move(new_root);
}

std::shared_ptr<Construction::Unit> PutUnitCopyAtPath(std::shared_ptr<Construction::Unit> root,
                                                      const View::Unit& value, const Common::WString& path,
                                                      Construction::UnitFactory& factory) {
  std::vector<std::string> tokens = ParseDotPath(path);
  std::unique_ptr<Construction::Unit> copy = CopyUnit(value, factory);
  if (tokens.empty()) return std::shared_ptr<Construction::Unit>(std::move(copy));
  if (root == nullptr) root = std::shared_ptr<Construction::Unit>(factory.CreateComposite());
  Construction::Unit* attach = root.get();
  size_t depth = 0;
  while (depth + 1 < tokens.size()) {
    Construction::Property* property = FindConstructionProperty(*attach, NameRef(tokens[depth]));
    if (property == nullptr) break;
    if (!IsComposite(property->GetUnit())) {
      throw Common::Error::CreateWithFields(VELRUN_TAG(6), ErrorCode::kGeneral,
                                            Common::MessageCatalogue::Wide(Common::Msg::PorInternalError),
                                            kPathErrors, {path, tokens[depth]});
    }
    attach = &property->GetUnit();
    ++depth;
  }
  std::unique_ptr<Construction::Unit> chain = BuildChain(tokens, depth, std::move(copy), factory);
  AddProperty(*attach, NameRef(tokens[depth]), std::move(chain), factory);
  return root;
}

std::shared_ptr<Construction::Unit> PutUnitCopyAtTokenPath(std::shared_ptr<Construction::Unit> root,
                                                           const View::Unit& value, const Common::WString& path,
                                                           Construction::UnitFactory& factory) {
  std::vector<Step> steps;
  for (size_t pos = 0; pos < path.size();) {
    CheckPathDepth(steps.size() + 1, path);
    Step step;
    ReadStep(path, pos, step);
    steps.push_back(std::move(step));
  }
  std::unique_ptr<Construction::Unit> copy = CopyUnit(value, factory);
  if (steps.empty()) return std::shared_ptr<Construction::Unit>(std::move(copy));
  if (root == nullptr) root = std::shared_ptr<Construction::Unit>(factory.CreateComposite());
  // Follow the steps that exist; the rest is built detached and stored with one change.
  Construction::Unit* attach = root.get();
  size_t depth = 0;
  for (; depth + 1 < steps.size(); ++depth) {
    const Step& step = steps[depth];
    Construction::Unit* next = nullptr;
    if (step.trait) {
      next = AsConstruction(FindUniqueTraitValue(*attach, NameRef(step.token)));
    } else if (Construction::Property* property = FindConstructionProperty(*attach, NameRef(step.token))) {
      next = &property->GetUnit();
    }
    if (next == nullptr) break;
    if (!IsComposite(*next)) {
      throw Common::Error::CreateWithFields(VELRUN_TAG(9), ErrorCode::kGeneral,
                                            Common::MessageCatalogue::Wide(Common::Msg::PorInternalError),
                                            kPathErrors, {path, step.token});
    }
    attach = next;
  }
  std::unique_ptr<Construction::Unit> chain = std::move(copy);
  for (size_t j = steps.size() - 1; j > depth; --j) {
    std::unique_ptr<Construction::Unit> composite = factory.CreateComposite();
    if (steps[j].trait) {
      AddTrait(*composite, NameRef(steps[j].token), std::move(chain), factory);
    } else {
      AddProperty(*composite, NameRef(steps[j].token), std::move(chain), factory);
    }
    chain = std::move(composite);
  }
  const NameRef name(steps[depth].token);
  if (steps[depth].trait) {
    // The unit at a trait step is the value of the only trait of that name.
    std::unique_ptr<View::Trait> trait = factory.CreateTrait(name, std::move(chain));
    RemoveTraits(*attach, name);
    attach->GetTraits().Add(std::move(trait));
  } else {
    AddProperty(*attach, name, std::move(chain), factory);
  }
  return root;
}

std::unique_ptr<Construction::Unit> ReplaceUnitAtPath(const Common::WString& path,
                                                      std::unique_ptr<Construction::Unit> root,
                                                      const View::Unit& old_unit, const View::Unit& new_unit,
                                                      Construction::UnitFactory& factory) {
  if (root == nullptr) ThrowNullUnit();
  if (path.empty()) return CopyUnit(new_unit, factory);
  Common::WString parent_path = path;
  bool is_trait = false;
  NameRef name = SplitPath(parent_path, &is_trait);
  Construction::Unit& parent = GetConstructionUnitByPath(parent_path, *root);
  std::unique_ptr<Construction::Unit> copy = CopyUnit(new_unit, factory);
  if (is_trait) {
    ReplaceTrait(parent, name, old_unit, std::move(copy), factory);
  } else if (Construction::ArrayValue* array = FindConstructionArrayValue(parent)) {
    uint32_t index = 0;
    if (!ParseIndex(name.ToString(), index)) {
      ThrowModuleError(VELRUN_TAG(7), ErrorCode::kBranchNotFound, Common::Msg::PorBranchNotFound, path);
    }
    array->Insert(index, std::move(copy));  // 0xFA000F past the end
    array->RemoveAt(index + 1);
  } else {
    AddProperty(parent, name, std::move(copy), factory);
  }
  return root;
}

std::unique_ptr<Construction::Unit> ReplaceUnitAtPath(const Common::WString& path,
                                                      std::unique_ptr<Construction::Unit> root,
                                                      const View::Unit& value, Construction::UnitFactory& factory) {
  return ReplaceUnitAtPath(path, std::move(root), value, value, factory);
}

void RemoveUnitAtPath(Construction::Unit& root, const Common::WString& path) {
  Common::WString parent_path = path;
  bool is_trait = false;
  NameRef name = SplitPath(parent_path, &is_trait);
  if (path.empty() || (!is_trait && name.IsEmpty())) return;
  Construction::Unit* parent = FindConstructionUnitByPath(parent_path, root);
  if (parent == nullptr) return;
  if (is_trait) {
    parent->GetTraits().Remove(name);
  } else if (Construction::ArrayValue* array = FindConstructionArrayValue(*parent)) {
    uint32_t index = 0;
    if (ParseIndex(name.ToString(), index) && index < array->GetSize()) array->RemoveAt(index);
  } else {
    RemoveProperty(*parent, name);
  }
}

void WalkPath(const Common::WString& path, PathWalker& walker) {
  std::vector<std::string> tokens = ParseDotPath(path);
  if (tokens.empty()) {
    walker.OnEmptyPath();
    return;
  }
  for (const std::string& token : tokens) walker.OnStep(NameRef(token));
}

const View::Unit& LocatedUnit::GetUnit() const {
  if (unit_ == nullptr) throw MakeError(VELRUN_TAG(8), ErrorCode::kUnitEmpty, Common::Msg::PorUnitEmpty);
  return *unit_;
}

}  // namespace Util
}  // namespace Por
