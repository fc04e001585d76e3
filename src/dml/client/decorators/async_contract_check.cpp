#include "dml/client/decorators/async_contract_check.h"

#include "async/service.h"
#include "common/message_catalogue.h"
#include "common/token_replacer.h"
#include "common/trace.h"
#include "dml/dml_error.h"
#include "por/util/copy_unit.h"
#include "por/util/unit_to_text.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/client/decorators/async_contract_check.cpp");

const Common::ErrorFieldsKind kTraceLevelErrors{{"TraceLevel", Common::ErrorFieldType::kNumber}};

// Fills the numbered tokens in one pass, so a token inside a value stays as it is.
Common::WString Fill(const Common::WString& text, std::initializer_list<Common::WString> values) {
  Core::TokenReplacer replacer;
  int n = 0;
  for (const Common::WString& value : values) {
    replacer.SetToken(Common::WidenBytes("{" + std::to_string(n++) + "}"), value);
  }
  Core::AnalyzeTokens(text, replacer.GetTokenSpec(), replacer);
  return replacer.GetResult();
}

template <class F>
std::shared_ptr<Async::Job> Run(const std::shared_ptr<AsyncContractCheck>& check, F call) {
  try {
    return call();
  } catch (...) {
    check->Abandon();
    throw;
  }
}

}  // namespace

std::shared_ptr<AsyncContractCheck> AsyncContractCheck::Make(Async::ActionHandler& handler,
                                                             Por::Construction::UnitFactory& factory,
                                                             const char* operation) {
  auto check = std::make_shared<AsyncContractCheck>(handler, factory, operation);
  check->self_ = check;
  return check;
}

AsyncContractCheck::AsyncContractCheck(Async::ActionHandler& handler, Por::Construction::UnitFactory& factory,
                                       const char* operation)
    : handler_(handler), factory_(factory), operation_(operation) {
  if (Async::Service* service = Async::Service::Instance()) stack_ = service->GetStackService().Capture();
}

AsyncContractCheck& AsyncContractCheck::AddContext(const char* name, const UnitPtr& unit) {
  if (unit) watched_.push_back({name, unit, Por::Util::CopyUnitShared(*unit, factory_)});
  return *this;
}

void AsyncContractCheck::OnCompletion(Common::Error result) {
  std::shared_ptr<AsyncContractCheck> last = std::move(self_);
  for (const Watched& watched : watched_) {
    if (watched.object.expired()) Common::TraceError(Common::kTraceError, MakeReport(watched));
  }
  handler_.OnCompletion(std::move(result));
}

Common::Error AsyncContractCheck::MakeReport(const Watched& stale) const {
  Common::WString context;
  for (const Watched& watched : watched_) {
    context += Common::WidenBytes(std::string("'") + watched.name + "' :\n");
    context += Por::Util::UnitToText(*watched.copy);
    context += Common::WidenBytes("\n");
  }
  const Common::WString backtrace = Common::WidenBytes(stack_ ? stack_->GetText() : std::string("unavailable"));
  const Common::WString text =
      Fill(Common::CatalogueText(Common::Msg::DmlOperationArgumentOutOfDate),
           {Common::WidenBytes(operation_), Common::WidenBytes(stale.name), context, backtrace});
  return Common::Error::CreateWithFields(VELRUN_TAG(1), ErrorCode::kGeneral, text, kTraceLevelErrors, {uint64_t{1}});
}

std::shared_ptr<Async::Job> AsyncContractObjectRegistry::Register(const UnitPtr& object, Async::ActionHandler& handler) {
  std::shared_ptr<AsyncContractCheck> check = AsyncContractCheck::Make(handler, factory_, "register");
  return Run(check, [&] { return inner_->Register(object, check->AddContext("object", object)); });
}

std::shared_ptr<Async::Job> AsyncContractObjectRegistry::Update(const UnitPtr& pattern, const UnitPtr& patch,
                                                                Async::ActionHandler& handler) {
  std::shared_ptr<AsyncContractCheck> check = AsyncContractCheck::Make(handler, factory_, "update");
  return Run(check,
             [&] { return inner_->Update(pattern, patch, check->AddContext("patch", patch).AddContext("key", pattern)); });
}

std::shared_ptr<Async::Job> AsyncContractObjectRegistry::Unregister(const UnitPtr& pattern,
                                                                    Async::ActionHandler& handler) {
  std::shared_ptr<AsyncContractCheck> check = AsyncContractCheck::Make(handler, factory_, "unregister");
  return Run(check, [&] { return inner_->Unregister(pattern, check->AddContext("key", pattern)); });
}

}  // namespace Dml
