// Dml::ReportSpecification: the read request a store transaction receives, made from a view
// specification: the pattern, the options, the key view (the pattern with its "ObjectID" traits
// hidden), the unit factory for every copy made for the request, and the ids of objects to leave
// out of the answer. Copies share the pattern, the options and the id set: the set is filled before
// the request reaches a store and only read afterwards, without a lock.
#ifndef VELRUN_DML_CLIENT_OPTIONS_REPORT_SPECIFICATION_H_
#define VELRUN_DML_CLIENT_OPTIONS_REPORT_SPECIFICATION_H_

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "common/error.h"
#include "common/guid.h"
#include "dml/view_spec.h"
#include "por/unit_factory.h"
#include "por/util/sort_keys.h"

namespace Dml {

struct RelaxedSpecification;

class ReportSpecification {
 public:
  using KeySet = std::set<Common::Guid>;

  // A null pattern throws Dml error 0xFC0001 "Invalid argument.".
  ReportSpecification(const ViewSpec& view, Por::Construction::UnitFactory& factory);
  ReportSpecification(std::shared_ptr<const Por::View::Unit> pattern, std::shared_ptr<const Por::View::Unit> options,
                      Por::Construction::UnitFactory& factory);

  const Por::View::Unit& GetPattern() const { return *pattern_; }
  const std::shared_ptr<const Por::View::Unit>& GetSharedPattern() const { return pattern_; }
  // Null without options.
  const Por::View::Unit* GetOptions() const { return options_.get(); }
  const Por::View::Unit& GetKeyView() const { return *key_view_; }
  Por::Construction::UnitFactory& GetUnitFactory() const { return *factory_; }
  ViewSpec GetViewSpec() const { return ViewSpec(pattern_, options_); }

  // A request over a copy of the pattern from which every trait bearing one of the names is removed,
  // on the pattern and on every unit below it (trait values are not entered), with the same options,
  // factory and ids to leave out (in a set of its own); and how many traits went. The relaxed
  // pattern selects at least what the request's selects: a unit that is not a composite and keeps
  // no trait becomes a bare Nil (anything), where it would otherwise ask for its own value.
  RelaxedSpecification Relax(const std::vector<Por::NameRef>& names) const;

  // The pattern itself carries "ObjectID": the request names one object by its key.
  bool PatternHasObjectId() const;
  bool HasSorting() const;
  bool HasLimit() const;
  bool HasCounter() const;
  bool IsReverseReportOrder() const;
  // Parsed on every call; empty without "SortingOptions".
  std::shared_ptr<std::vector<Por::Util::SortingSpec>> GetSorting() const;
  // 0xFFFFFFFF without a limit; 0 without an offset.
  uint32_t GetLimit() const;
  uint32_t GetOffset() const;
  // Test HasCounter first: a missing template throws 0xFA0020.
  const Por::View::Unit& GetCounterObjectTemplate() const;

  bool HasKeys() const { return !keys_->empty(); }
  const std::shared_ptr<KeySet>& GetKeys() const { return keys_; }
  // Adds the ids of the set (none for an empty pointer) to the ids to leave out.
  void AddKeys(const std::shared_ptr<const KeySet>& keys);

  // Copies whose ids to leave out live in a set of their own, so the caller's request is not
  // changed through them. Excluding leaves out `ids` as well; WithoutOffset is what one source of a
  // merged read is asked: no "OffsetOptions", and a limit (when there is one) of limit + offset, at
  // most 0xFFFFFFFF.
  ReportSpecification Excluding(const KeySet& ids) const;
  ReportSpecification WithoutOffset() const;
  // The same read in its forward order: no "ReverseReportOrder".
  ReportSpecification InForwardOrder() const;

  // 0xFC0023 "DML: The request specification '{0}' with options '{1}' is invalid." (the pattern's and
  // the options' printable texts, "---" without options) with `cause` as its cause.
  Common::Error MakeInvalidError(Common::LineTag tag, const Common::Error& cause) const;

 private:
  std::shared_ptr<const Por::View::Unit> pattern_;
  std::shared_ptr<const Por::View::Unit> options_;
  std::shared_ptr<const Por::View::Unit> key_view_;
  Por::Construction::UnitFactory* factory_;
  std::shared_ptr<KeySet> keys_;
};

struct RelaxedSpecification {
  ReportSpecification specification;
  // 0: nothing was relaxed.
  uint32_t removed;
};

}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_OPTIONS_REPORT_SPECIFICATION_H_
