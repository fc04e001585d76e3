// Turning an exception caught around a callback into a Common::Error.
//
// An OperationDescription says which error each kind of exception becomes: a thrown Common::Error
// (which becomes the cause), a standard exception, anything else. Callbacks of the job framework
// run through InvokeDescribed so that no exception crosses back into the framework.
#ifndef VELRUN_ASYNC_OPERATION_DESCRIPTION_H_
#define VELRUN_ASYNC_OPERATION_DESCRIPTION_H_

#include <exception>
#include <functional>
#include <memory>

#include "common/error.h"
#include "common/types.h"

namespace Async {

class ActionHandler;
class Job;

class OperationDescription : public Common::NonCopyable {
 public:
  virtual Common::Error DescribeError(const Common::Error& e) = 0;
  virtual Common::Error DescribeStdException(const std::exception& e) = 0;
  virtual Common::Error DescribeUnknown() = 0;
};

// One code and site for all three kinds, a text per kind; the standard-exception text is a
// template whose "{0}" receives what(). A role without a wide text uses its narrow one, widened.
class TextDescription : public OperationDescription {
 public:
  struct Texts {
    const Common::WChar* error = nullptr;
    const Common::WChar* std_exception = nullptr;
    const Common::WChar* unknown = nullptr;
    const char* narrow_error = nullptr;
    const char* narrow_std_exception = nullptr;
    const char* narrow_unknown = nullptr;
  };

  TextDescription(Common::LineTag tag, uint32_t code, const Texts& texts) : tag_(tag), code_(code), texts_(texts) {}

  Common::Error DescribeError(const Common::Error& e) override;
  Common::Error DescribeStdException(const std::exception& e) override;
  Common::Error DescribeUnknown() override;

 protected:
  virtual Common::Error Make(const Common::WString& text) const;

  const Common::LineTag tag_;
  const uint32_t code_;
  const Texts texts_;
};

// The same, with the field "TraceLevel" = 1 on every error it builds.
class DebugTraceTextDescription : public TextDescription {
 public:
  using TextDescription::TextDescription;

 protected:
  Common::Error Make(const Common::WString& text) const override;
};

// Calls another description and keeps its failures from making things worse: a Common::Error or
// bad_alloc thrown while describing a Common::Error gives a copy of that error; bad_alloc in the
// other slots gives the out-of-memory error.
class SafeOperationDescription : public OperationDescription {
 public:
  explicit SafeOperationDescription(OperationDescription& wrapped) : wrapped_(wrapped) {}
  Common::Error DescribeError(const Common::Error& e) override;
  Common::Error DescribeStdException(const std::exception& e) override;
  Common::Error DescribeUnknown() override;

 private:
  OperationDescription& wrapped_;
};

// Errors 0xF90006/7/8 for an exception inside a named operation ("{0}"), with "{1}" = what() for a
// standard exception; one site per kind, in that order.
class OperationWordDescription : public OperationDescription {
 public:
  OperationWordDescription(const Common::WChar* word, const Common::LineTag (&tags)[3], bool trace_level);
  Common::Error DescribeError(const Common::Error& e) override;
  Common::Error DescribeStdException(const std::exception& e) override;
  Common::Error DescribeUnknown() override;

 private:
  Common::Error Make(int kind, const Common::WString& text) const;

  const Common::WString word_;
  Common::LineTag tags_[3];
  const bool trace_level_;
};

// The shared "Not enough memory." error.
Common::Error OutOfMemoryError();

// Inside a catch-all handler: classifies the exception being handled.
Common::Error DescribeCurrentException(OperationDescription& description);

Common::Error InvokeDescribed(const std::function<Common::Error()>& work, OperationDescription& description);
Common::Error InvokeDescribedVoid(const std::function<void()>& work, OperationDescription& description);
// Inside a catch-all handler around a completion handler: traces the exception at level 1 as
// 0xF90011 (a Common::Error, as cause), 0xF90012 (what()) or 0xF90013.
void TraceCompletionException();
// Calls handler.OnCompletion(result) so that an exception it throws is traced and goes no further:
// for the framework's own calls into completion handlers (ticks, expiries, events).
void CompleteGuarded(ActionHandler& handler, Common::Error result);

std::shared_ptr<Job> InvokeDescribedAndComplete(const std::function<Common::Error()>& work,
                                                OperationDescription& description, ActionHandler& handler);

}  // namespace Async

#endif  // VELRUN_ASYNC_OPERATION_DESCRIPTION_H_
