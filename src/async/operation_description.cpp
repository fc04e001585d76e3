#include "async/operation_description.h"

#include <new>

#include "async/action.h"
#include "async/errors.h"
#include "common/message_catalogue.h"
#include "common/token_replacer.h"
#include "common/trace.h"

namespace Async {
namespace {

const Common::ErrorFieldsKind kTraceLevelErrors{{"TraceLevel", Common::ErrorFieldType::kNumber}};

Common::WString RoleText(const Common::WChar* wide, const char* narrow) {
  if (wide != nullptr) return wide;
  if (narrow != nullptr) return Common::WidenBytes(narrow);
  return {};
}

Common::WString WhatText(const std::exception& e) {
  const char* what = e.what();
  return Common::WidenBytes(what != nullptr ? what : "");
}

// Exceptions of completion handlers: 0xF90011 (cause attached), 0xF90012 ({0} = what()), 0xF90013.
class CompletionExceptionDescription : public OperationDescription {
 public:
  Common::Error DescribeError(const Common::Error& e) override {
    Common::Error error = Make(0x6298A2D9C3A1E768ULL, kErrorCompletionException,
                               Common::CatalogueText(Common::Msg::AsyncCompletionException));
    error.SetCause(e);
    return error;
  }
  Common::Error DescribeStdException(const std::exception& e) override {
    TextDescription::Texts texts;
    texts.std_exception = Common::MessageCatalogue::Wide(Common::Msg::AsyncCompletionStdException);
    DebugTraceTextDescription description(0x6298A2D9C3A1E76EULL, kErrorCompletionStdException, texts);
    return description.DescribeStdException(e);
  }
  Common::Error DescribeUnknown() override {
    return Make(0x6298A2D9C3A1E774ULL, kErrorCompletionUnknownException,
                Common::CatalogueText(Common::Msg::AsyncCompletionUnknownException));
  }

 private:
  static Common::Error Make(Common::LineTag tag, uint32_t code, const Common::WString& text) {
    return Common::Error::CreateWithFields(tag, code, text, kTraceLevelErrors, {1});
  }
};

}  // namespace

Common::Error OutOfMemoryError() { return Common::Error::FromRecord(Common::ErrorRecord::OutOfMemory()); }

// TextDescription

Common::Error TextDescription::Make(const Common::WString& text) const {
  return Common::Error::CreateWithText(tag_, code_, text);
}

Common::Error TextDescription::DescribeError(const Common::Error& e) {
  Common::Error error = Make(RoleText(texts_.error, texts_.narrow_error));
  error.SetCause(e);
  return error;
}

Common::Error TextDescription::DescribeStdException(const std::exception& e) {
  const Common::WString templ = RoleText(texts_.std_exception, texts_.narrow_std_exception);
  const Common::WString what = WhatText(e);
  return Make(Core::FormatTokens(templ, what));
}

Common::Error TextDescription::DescribeUnknown() { return Make(RoleText(texts_.unknown, texts_.narrow_unknown)); }

Common::Error DebugTraceTextDescription::Make(const Common::WString& text) const {
  return Common::Error::CreateWithFields(tag_, code_, text, kTraceLevelErrors, {1});
}

// SafeOperationDescription

Common::Error SafeOperationDescription::DescribeError(const Common::Error& e) {
  try {
    return wrapped_.DescribeError(e);
  } catch (const Common::Error& thrown) {
    return thrown;
  } catch (const std::bad_alloc&) {
    return e;
  }
}

Common::Error SafeOperationDescription::DescribeStdException(const std::exception& e) {
  try {
    return wrapped_.DescribeStdException(e);
  } catch (const std::bad_alloc&) {
    return OutOfMemoryError();
  }
}

Common::Error SafeOperationDescription::DescribeUnknown() {
  try {
    return wrapped_.DescribeUnknown();
  } catch (const std::bad_alloc&) {
    return OutOfMemoryError();
  }
}

// OperationWordDescription

OperationWordDescription::OperationWordDescription(const Common::WChar* word, const Common::LineTag (&tags)[3],
                                                   bool trace_level)
    : word_(word != nullptr ? word : u""), tags_{tags[0], tags[1], tags[2]}, trace_level_(trace_level) {}

Common::Error OperationWordDescription::Make(int kind, const Common::WString& text) const {
  static constexpr uint32_t kCodes[3] = {kErrorOperationException, kErrorOperationStdException,
                                         kErrorOperationUnknownException};
  if (trace_level_) return Common::Error::CreateWithFields(tags_[kind], kCodes[kind], text, kTraceLevelErrors, {1});
  return Common::Error::CreateWithText(tags_[kind], kCodes[kind], text);
}

Common::Error OperationWordDescription::DescribeError(const Common::Error& e) {
  Common::Error error = Make(0, Core::FormatTokens(Common::CatalogueText(Common::Msg::AsyncOperationException), word_));
  error.SetCause(e);
  return error;
}

Common::Error OperationWordDescription::DescribeStdException(const std::exception& e) {
  return Make(1, Core::FormatTokens(Common::CatalogueText(Common::Msg::AsyncOperationStdException), word_,
                                    WhatText(e)));
}

Common::Error OperationWordDescription::DescribeUnknown() {
  return Make(2, Core::FormatTokens(Common::CatalogueText(Common::Msg::AsyncOperationUnknownException), word_));
}

// Invocation

Common::Error DescribeCurrentException(OperationDescription& description) {
  SafeOperationDescription safe(description);
  try {
    throw;
  } catch (const Common::Error& e) {
    return safe.DescribeError(e);
  } catch (const std::bad_alloc&) {
    return OutOfMemoryError();
  } catch (const std::exception& e) {
    return safe.DescribeStdException(e);
  } catch (...) {
    return safe.DescribeUnknown();
  }
}

Common::Error InvokeDescribed(const std::function<Common::Error()>& work, OperationDescription& description) {
  try {
    return work();
  } catch (...) {
    return DescribeCurrentException(description);
  }
}

Common::Error InvokeDescribedVoid(const std::function<void()>& work, OperationDescription& description) {
  try {
    work();
    return Common::Error();
  } catch (...) {
    return DescribeCurrentException(description);
  }
}

void TraceCompletionException() {
  try {
    CompletionExceptionDescription description;
    Common::TraceError(Common::kTraceError, DescribeCurrentException(description));
  } catch (...) {
  }
}

void CompleteGuarded(ActionHandler& handler, Common::Error result) {
  try {
    handler.OnCompletion(std::move(result));
  } catch (...) {
    TraceCompletionException();
  }
}

std::shared_ptr<Job> InvokeDescribedAndComplete(const std::function<Common::Error()>& work,
                                                OperationDescription& description, ActionHandler& handler) {
  return CompleteWithResult(InvokeDescribed(work, description), handler);
}

}  // namespace Async
