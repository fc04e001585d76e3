// Dml::ReportOptions: the one place that reads the keys of a view's options unit. The options are
// a composite (an empty pointer, or a unit of another type, reads as a composite without keys):
//   "SortingOptions"  an array of sort-key composites, or one       no sorting
//   "LimitOptions"    DWord: report at most this many               0xFFFFFFFF
//   "OffsetOptions"   DWord: skip this many first                   0
//   "Counter"         {"CounterObjectTemplate": the counter object} no counter
//   "Mask"            a mask pattern                                no mask
//   "ReverseReportOrder", "ReentrantNotifications", "FullObjectNotifications", "CacheReadDisabled":
//                     Boolean                                       false
// A sort key is a chain of composites, one property per level, ending in a scalar leaf that carries
// "Descending" (and not "Ascending ", with its trailing blank) to sort descending.
#ifndef VELRUN_DML_CLIENT_OPTIONS_REPORT_OPTIONS_H_
#define VELRUN_DML_CLIENT_OPTIONS_REPORT_OPTIONS_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "dml/view_spec.h"
#include "por/unit_factory.h"
#include "por/util/sort_keys.h"

namespace Dml {
namespace ReportOptions {

bool HasSorting(const Por::View::Unit* options);
bool HasLimit(const Por::View::Unit* options);
bool HasOffset(const Por::View::Unit* options);
bool HasCounter(const Por::View::Unit* options);

// Values of another type throw the unit model's type mismatch (0xFA000A).
uint32_t GetLimit(const Por::View::Unit* options);
uint32_t GetOffset(const Por::View::Unit* options);
bool IsReverseReportOrder(const Por::View::Unit* options);
bool IsReentrantNotifications(const Por::View::Unit* options);
bool IsFullObjectNotifications(const Por::View::Unit* options);
bool IsCacheReadDisabled(const Por::View::Unit* options);
// True only when the options unit itself has a property "DmlTimeStamp" carrying "Ascending ".
bool IsTimeStampAscending(const Por::View::Unit* options);

// "CounterObjectTemplate" inside "Counter"; either missing throws 0xFA0020 (not found).
const Por::View::Unit& GetCounterObjectTemplate(const Por::View::Unit* options);
// The DWord "CounterValue" of a counter object; 0 when absent or of another type.
uint32_t GetCounterValue(const Por::View::Unit& object);
// A deep copy of the template with "CounterValue" := count (DWord).
std::unique_ptr<Por::Construction::Unit> MakeCounterObject(uint32_t count, const Por::View::Unit& counter_template,
                                                           Por::Construction::UnitFactory& factory);

// A copy of the options without "OffsetOptions" whose "LimitOptions", when present, is raised by
// the offset (at most 0xFFFFFFFF): the first page of a read that skips the offset itself. Options
// that are not a composite are returned as a copy.
std::shared_ptr<const Por::View::Unit> WithoutOffset(const Por::View::Unit* options,
                                                     Por::Construction::UnitFactory& factory);

// A copy of the options without "ReverseReportOrder": the read in its forward order. Options that
// are not a composite are returned as a copy.
std::shared_ptr<const Por::View::Unit> WithoutReverseOrder(const Por::View::Unit* options,
                                                           Por::Construction::UnitFactory& factory);

// Writers of an options composite that the caller owns; they build with `factory`.
// A copy of `key` is appended to "SortingOptions" (an array, made when missing) with the marker
// trait on its leaf, the unit reached by always descending into the first property; a key whose leaf
// is an array or a composite is dropped without notice. A "SortingOptions" that is not an array
// throws 0xFA000A.
void AddAscendingSort(Por::Construction::Unit& options, const Por::View::Unit& key,
                      Por::Construction::UnitFactory& factory);
void AddDescendingSort(Por::Construction::Unit& options, const Por::View::Unit& key,
                       Por::Construction::UnitFactory& factory);
// "LimitOptions" := limit (DWord).
void SetLimit(Por::Construction::Unit& options, uint32_t limit, Por::Construction::UnitFactory& factory);
// Removes "LimitOptions" and "OffsetOptions" from an options composite.
void RemoveWindow(Por::Construction::Unit& options);
// "CounterObjectTemplate" inside "Counter" (an empty composite, made when missing) := a deep copy of
// the template. A template without an object key throws 0xFC000A and leaves the options unchanged.
void SetCounterObjectTemplate(Por::Construction::Unit& options, const Por::View::Unit& counter_template,
                              Por::Construction::UnitFactory& factory);
// A fresh counter template, {"ID": a random GUID carrying the flag trait "PrimaryKey"}. Without
// random bytes it throws 0xFC0001 and changes nothing.
void EnableCounter(Por::Construction::Unit& options, Por::Construction::UnitFactory& factory);

// Requests over the same pattern with new options: a copy of the old ones (a new composite when
// there were none; options that are not a composite throw 0xFA000A) with the change applied. The
// given request is not changed.
ViewSpec WithLimit(const ViewSpec& view, uint32_t limit, Por::Construction::UnitFactory& factory);
ViewSpec WithCounter(const ViewSpec& view, Por::Construction::UnitFactory& factory);
// The request itself when its options hold "LimitOptions"; else one whose options say 0xFFFFFFFF
// (no limit), which a local store reads as none and a remote service receives as it is, instead of
// the remote post office's default of 2000.
ViewSpec WithLimitStated(const ViewSpec& view, Por::Construction::UnitFactory& factory);
// The request itself when "FullObjectNotifications" is not true; else one whose options lack it, so
// that updates arrive as key and packed diff.
ViewSpec WithoutFullObjectNotifications(const ViewSpec& view, Por::Construction::UnitFactory& factory);
// Appends the ascending sort key {"DmlTimeStamp": SQWord 0}.
ViewSpec WithTimeStampOrder(const ViewSpec& view, Por::Construction::UnitFactory& factory);

// A copy of "Mask"; empty without options, a mask, or when the options are not a composite.
std::shared_ptr<const Por::View::Unit> GetMask(const Por::View::Unit* options, Por::Construction::UnitFactory& factory);
std::shared_ptr<const Por::View::Unit> GetMask(const ViewSpec& view, Por::Construction::UnitFactory& factory);

// The sort keys, first key first: only the first property of each composite counts, an array adds
// no path step. A missing "SortingOptions" throws the not-found error 0xFA0020 (test HasSorting
// first); an array element that is not a composite throws Dml error 0xFC0023 naming the array's
// path.
std::vector<Por::Util::SortingSpec> ReadSorting(const Por::View::Unit* options);

}  // namespace ReportOptions
}  // namespace Dml

#endif  // VELRUN_DML_CLIENT_OPTIONS_REPORT_OPTIONS_H_
