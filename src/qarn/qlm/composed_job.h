// The frame of the item tree's composed jobs: a job written as steps (Async::JobComposition) that
// keeps itself alive from its start until the caller's handler has returned, so a caller may drop
// the handle, and hands its inner failures to the caller unchanged (no decoration by the job's
// description, so an error reads the same whether the inner call completed inside the call or
// later). Synchronous completions of inner jobs loop in the step control's frame.
#ifndef VELRUN_QARN_QLM_COMPOSED_JOB_H_
#define VELRUN_QARN_QLM_COMPOSED_JOB_H_

#include <memory>
#include <optional>

#include "async/job_composition.h"
#include "common/message_catalogue.h"

namespace Qarn {
namespace Qlm {

template <class T>
class ComposedJob : public Async::JobComposition<T>, public std::enable_shared_from_this<ComposedJob<T>> {
 public:
  // With the generic description of a job.
  ComposedJob() : final_(*this) {}
  ComposedJob(Common::LineTag message_id, Common::WString text)
      : description_(Async::EntityDescription(message_id, std::move(text))), final_(*this) {}
  ComposedJob(Common::LineTag message_id, Common::Msg::Id text) : ComposedJob(message_id, Common::CatalogueText(text)) {}

  Async::EntityDescription Describe() override {
    return description_ ? *description_ : Async::BaseJob::Describe();
  }

 protected:
  // Runs `first` at once; returns the handle (the job may have completed already).
  template <class F>
  std::shared_ptr<Async::Job> Begin(Async::ActionHandler& handler, F first) {
    caller_ = &handler;
    self_ = this->shared_from_this();
    std::shared_ptr<Async::Job> handle = self_;
    this->Prepare(final_);
    this->GetStepControl().Prepare(final_, nullptr, nullptr);
    this->ContinueWith(first);
    return handle;
  }

 private:
  class Final final : public Async::ActionHandler {
   public:
    explicit Final(ComposedJob& job) : job_(job) {}
    void OnCompletion(Common::Error result) override {
      std::shared_ptr<ComposedJob> last = std::move(job_.self_);
      job_.caller_->OnCompletion(std::move(result));
    }

   private:
    ComposedJob& job_;
  };

  const std::optional<Async::EntityDescription> description_;
  Async::ActionHandler* caller_ = nullptr;
  std::shared_ptr<ComposedJob> self_;
  Final final_;
};

}  // namespace Qlm
}  // namespace Qarn

#endif  // VELRUN_QARN_QLM_COMPOSED_JOB_H_
