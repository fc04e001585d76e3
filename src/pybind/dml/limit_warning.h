// velrun.dml.LimitWarning: what a script is told when a read without
// "LimitOptions" ended with exactly the default limit its post office fills in
// (a Connection's 2000), so that the objects it got may not be all that match.
// The request sent and the objects returned stay as they are.
#ifndef VELRUN_PYBIND_DML_LIMIT_WARNING_H_
#define VELRUN_PYBIND_DML_LIMIT_WARNING_H_

#include <boost/python/object.hpp>
#include <cstdint>

#include "dml/post_office.h"

namespace PyBind {

// Makes the warning class and sets it as `LimitWarning` of `scope`; once, with
// the interpreter lock.
void RegisterLimitWarning(boost::python::object &scope);

// The default limit that cut a read of `count` objects sent as `view` (whose
// options are the ones the script gave) to `office`; 0 when none did.
uint32_t DefaultLimitThatCut(const Dml::ViewSpec &view, const Dml::PostOffice &office, uint64_t count);

// Issues the warning on the script's thread: a filter that turns it into an
// error raises it (boost::python::error_already_set).
void WarnLimitCut(uint32_t limit);

// The same from any thread, for a read that ends there (the report of action
// `action_id`); a filter's error is written as unraisable. Nothing once the
// interpreter is finalizing.
void WarnLimitCutFromWorker(uint32_t limit, uint64_t action_id);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_DML_LIMIT_WARNING_H_
