// Keeps the values that version-1 tuple rows cannot hold out of the flattener: inside a
// Por::Util::FilteringWalker, a unit whose value is an array, an error or a blob reaches the target
// as a Nil unit with nothing inside (an array's elements never arrive). The object's image keeps
// such values whole.
#ifndef VELRUN_DML_DB_ARRAY_ERROR_BLOB_FILTER_H_
#define VELRUN_DML_DB_ARRAY_ERROR_BLOB_FILTER_H_

#include <memory>

#include "por/util/filtering_walker.h"

namespace Dml {

class ArrayErrorBlobFilter final : public Por::Util::BaseValueFilter {
 public:
  using BaseValueFilter::BaseValueFilter;
  void OnError(const Common::Error&) override { activator().Activate(); }
  void OnBlob(const Por::Blob&) override { activator().Activate(); }
  void OnArray() override { activator().Activate(); }
};

class ArrayErrorBlobFilterFactory final : public Por::Util::WalkingFilterFactory {
 public:
  std::unique_ptr<Por::Util::UnitWalker> Create(Por::Util::FilterActivator& activator) override {
    return std::make_unique<ArrayErrorBlobFilter>(activator);
  }
};

}  // namespace Dml

#endif  // VELRUN_DML_DB_ARRAY_ERROR_BLOB_FILTER_H_
