// Dml::ViewSpec: a view or report request, the pattern of the objects it covers and the options
// that shape the answer (sorting, limit, counter, mask, ...; read through Dml::ReportOptions).
#ifndef VELRUN_DML_VIEW_SPEC_H_
#define VELRUN_DML_VIEW_SPEC_H_

#include <memory>

#include "por/view.h"

namespace Dml {

struct ViewSpec {
  ViewSpec() = default;
  ViewSpec(std::shared_ptr<const Por::View::Unit> pattern, std::shared_ptr<const Por::View::Unit> options)
      : pattern(std::move(pattern)), options(std::move(options)) {}

  std::shared_ptr<const Por::View::Unit> pattern;
  // Empty: no options.
  std::shared_ptr<const Por::View::Unit> options;
};

}  // namespace Dml

#endif  // VELRUN_DML_VIEW_SPEC_H_
