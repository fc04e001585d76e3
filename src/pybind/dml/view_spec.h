// velrun.dml.ViewSpec: a script's Dml query, a pattern with optional view options and a sync-site
// expectation. Immutable; copies share the pattern and options units.
#ifndef VELRUN_PYBIND_DML_VIEW_SPEC_H_
#define VELRUN_PYBIND_DML_VIEW_SPEC_H_

#include <cstdint>

#include "common/line_tag.h"
#include "dml/view_spec.h"
#include "por/unit_factory.h"
#include "pybind/units/unit_handle.h"
#include "pycommon/dml/dml_actions.h"

namespace PyBind {

class DmlQuery {
 public:
  DmlQuery() = default;
  DmlQuery(const UnitHandle& pattern, const UnitHandle& options, int32_t syncsite)
      : pattern_(pattern), options_(options), syncsite_(syncsite) {}

  const UnitHandle& GetPattern() const { return pattern_; }
  // Empty: no options.
  const UnitHandle& GetOptions() const { return options_; }
  int32_t GetSyncSite() const { return syncsite_; }

  // A view spec of copies of the pattern and options made with `factory`. A query with a sync-site
  // expectation where none is allowed throws 0x01FA001B over 0x01FA0004 at `tag`.
  Dml::ViewSpec MakeViewSpec(Common::LineTag tag, bool allow_sync_site, Por::Construction::UnitFactory& factory) const;

 private:
  UnitHandle pattern_;
  UnitHandle options_;
  int32_t syncsite_ = kSyncSiteNone;
};

// Defines ViewSpec in the scope "dml".
void RegisterViewSpecClass();

}  // namespace PyBind

#endif  // VELRUN_PYBIND_DML_VIEW_SPEC_H_
