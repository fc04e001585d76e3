// View-spec extensions: a pattern may mark units with "Count" or "ResolveAttach". Each marked unit
// is an extension point; every object the request reports (a parent) is enriched there with the
// answer of a child request made for it: the number of objects matching a template ("Count"), or
// the object that a reference names ("ResolveAttach"). A configuration describes one extension
// for one request: how its points are taken out of the pattern, which parents it accepts and how
// the holders of a parent's child requests are made.
#ifndef VELRUN_DML_CLIENT_EXTENSIONS_EXTENSION_CONFIG_H_
#define VELRUN_DML_CLIENT_EXTENSIONS_EXTENSION_CONFIG_H_

#include <memory>
#include <string>
#include <vector>

#include "dml/post_office.h"
#include "por/construction.h"
#include "por/name_ref.h"
#include "por/unit_factory.h"

namespace Dml {

class ChildHolder;

extern const Por::NameRef kCountTrait;          // "Count"
extern const Por::NameRef kResolveAttachTrait;  // "ResolveAttach"

// One marked unit of the pattern: its token path and its extension unit (the child template of a
// "Count", a copy of the marked unit of a "ResolveAttach").
struct ExtensionPoint {
  Common::WString path;
  std::shared_ptr<const Por::View::Unit> unit;
};
using ExtensionPoints = std::vector<ExtensionPoint>;

class ExtensionConfig : public Common::NonCopyable {
 public:
  virtual ~ExtensionConfig() = default;
  virtual Por::Construction::UnitFactory& GetUnitFactory() = 0;
  // Where parent and child requests go: the reference resolver, so that they are examined again.
  virtual PostOffice& GetPostOffice() = 0;
  virtual bool AcceptsParent(const Por::View::Unit& parent, const ExtensionPoint& point) = 0;
  virtual std::string GetName() = 0;
  virtual std::shared_ptr<const Por::View::Unit> ExtractExtensionUnit(const Por::View::Unit& pattern,
                                                                      const Common::WString& path) = 0;
};

class ChildHolderFactory : public Common::NonCopyable {
 public:
  virtual ~ChildHolderFactory() = default;
  // Throws 0xFC000A for a parent without a key.
  virtual std::shared_ptr<ChildHolder> CreateChildHolder(const UnitPtr& options, UnitPtr parent,
                                                         std::shared_ptr<const ExtensionPoints> points) = 0;
};

class BaseExtensionConfig : public ExtensionConfig, public ChildHolderFactory {
 public:
  BaseExtensionConfig(std::string name, PostOffice& office, Por::Construction::UnitFactory& factory)
      : name_(std::move(name)), office_(office), factory_(factory) {}
  Por::Construction::UnitFactory& GetUnitFactory() override { return factory_; }
  PostOffice& GetPostOffice() override { return office_; }
  bool AcceptsParent(const Por::View::Unit&, const ExtensionPoint&) override { return true; }
  std::string GetName() override { return name_; }

 private:
  const std::string name_;
  PostOffice& office_;
  Por::Construction::UnitFactory& factory_;
};

// "Count": the extension unit is a copy of the "Count" trait's value (unique on its unit: 0xFA001C).
class CounterExtensionConfig final : public BaseExtensionConfig {
 public:
  CounterExtensionConfig(PostOffice& office, Por::Construction::UnitFactory& factory)
      : BaseExtensionConfig("Count", office, factory) {}
  std::shared_ptr<const Por::View::Unit> ExtractExtensionUnit(const Por::View::Unit& pattern,
                                                              const Common::WString& path) override;
  std::shared_ptr<ChildHolder> CreateChildHolder(const UnitPtr& options, UnitPtr parent,
                                                 std::shared_ptr<const ExtensionPoints> points) override;
};

// "ResolveAttach": the extension unit is a copy of the marked unit. A point is strict unless the
// trait's value carries "Strict" holding the Boolean false; a strict point accepts only parents
// that have a unit at its path.
class ResolveAttachConfig final : public BaseExtensionConfig {
 public:
  ResolveAttachConfig(PostOffice& office, Por::Construction::UnitFactory& factory)
      : BaseExtensionConfig("ResolveAttach", office, factory) {}
  bool AcceptsParent(const Por::View::Unit& parent, const ExtensionPoint& point) override;
  std::shared_ptr<const Por::View::Unit> ExtractExtensionUnit(const Por::View::Unit& pattern,
                                                              const Common::WString& path) override;
  std::shared_ptr<ChildHolder> CreateChildHolder(const UnitPtr& options, UnitPtr parent,
                                                 std::shared_ptr<const ExtensionPoints> points) override;
};

// Whether the extension unit of a "ResolveAttach" point is strict.
bool IsStrictResolvePoint(const Por::View::Unit& extension_unit);

// What every holder of one extended request shares.
struct ExtensionContext {
  std::shared_ptr<BaseExtensionConfig> config;
  UnitPtr options;  // may be empty
  std::shared_ptr<const ExtensionPoints> points;

  // AcceptsParent holds for every point, in point order.
  bool AcceptsParent(const Por::View::Unit& parent) const;
};

// The options of a counting child request: a copy of `options` (or a new composite) with a fresh
// counter template and no limit.
UnitPtr MakeCountingOptions(const UnitPtr& options, Por::Construction::UnitFactory& factory);

// The unit or any unit below it (properties, elements, trait values) carries "Join" or "JoinById".
bool HasJoinTrait(const Por::View::Unit& unit);

}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_EXTENSIONS_EXTENSION_CONFIG_H_
