#include "dml/client/decorators/reference_resolver.h"

#include <chrono>

#include "dml/client/extensions/extension_starter.h"
#include "dml/dml_error.h"
#include "dml/server/server_view.h"
#include "por/util/copy_unit.h"
#include "por/util/paths.h"
#include "por/util/traits.h"
#include "por/unit_value.h"
#include "por/value_type_index.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/client/decorators/reference_resolver.cpp");
constexpr uint32_t kExtensionFailed = 0xFC001E;

const Por::NameRef kTimeNowOffset("TimeNowOffset");

// Substitutes one marked unit of the working copy per path, the copy made at the first path.
class TimeNowSubstitution final : public Por::Util::PathConsumer {
 public:
  TimeNowSubstitution(const Por::View::Unit& pattern, Por::Construction::UnitFactory& factory, int64_t now)
      : pattern_(pattern), factory_(factory), now_(now) {}

  bool OnPath(const Common::WString& path) override {
    if (!copy_) copy_ = Por::Util::CopyUnit(pattern_, factory_);
    const std::unique_ptr<Por::Construction::Unit> unit =
        Por::Util::CopyUnit(Por::Util::GetConstructionUnitByPath(path, *copy_), factory_);
    if (Por::Util::GetValueTypeIndex(*unit) != Por::Type::kSQWord) return false;
    int64_t value = Por::Util::GetUnitValue<int64_t>(*unit);
    const Por::View::Unit* offset = Por::Util::FindUniqueTraitValue(*unit, kTimeNowOffset);
    if (offset != nullptr && Por::Util::GetValueTypeIndex(*offset) == Por::Type::kSQWord) {
      // Wrapping addition, without the undefined overflow of signed integers.
      value = static_cast<int64_t>(static_cast<uint64_t>(now_) +
                                   static_cast<uint64_t>(Por::Util::GetUnitValue<int64_t>(*offset)));
    }
    std::unique_ptr<Por::Construction::Unit> changed = factory_.CreateSQWord(value);
    Por::Util::CopyTraits(*unit, *changed, factory_);
    Por::Util::RemoveTraits(*changed, kTimeNowOffset);
    copy_ = Por::Util::ReplaceUnitAtPath(path, std::move(copy_), *unit, *changed, factory_);
    return false;
  }

  std::unique_ptr<Por::Construction::Unit> TakeCopy() { return std::move(copy_); }

 private:
  const Por::View::Unit& pattern_;
  Por::Construction::UnitFactory& factory_;
  const int64_t now_;
  std::unique_ptr<Por::Construction::Unit> copy_;
};

}  // namespace

int64_t ReferenceResolver::SystemClockNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

ReferenceResolver::ReferenceResolver(std::shared_ptr<PostOffice> inner, Por::Construction::UnitFactory& factory,
                                     Clock clock)
    : inner_(std::move(inner)), factory_(factory), clock_(std::move(clock)) {}

ViewSpec ReferenceResolver::SubstituteTimeNow(const ViewSpec& view) {
  if (!view.pattern) return view;
  TimeNowSubstitution substitution(*view.pattern, factory_, clock_());
  Por::Util::EnumerateTraitPaths(*view.pattern, kTimeNowOffset, substitution, true);
  std::unique_ptr<Por::Construction::Unit> copy = substitution.TakeCopy();
  if (!copy) return view;
  return ViewSpec(UnitPtr(std::move(copy)), view.options);
}

std::shared_ptr<Async::Job> ReferenceResolver::Subscribe(const ViewSpec& view, ReportReader& initial,
                                                         std::unique_ptr<Subscription>& out,
                                                         Async::ActionHandler& handler) {
  const ViewSpec substituted = SubstituteTimeNow(view);
  bool handled = false;
  std::shared_ptr<Async::Job> job = TryExtensions(substituted, initial, &out, handler, handled);
  if (handled) return job;
  return inner_->Subscribe(substituted, initial, out, handler);
}

std::shared_ptr<Async::Job> ReferenceResolver::Report(const ViewSpec& view, ReportReader& reader,
                                                      Async::ActionHandler& handler) {
  const ViewSpec substituted = SubstituteTimeNow(view);
  bool handled = false;
  std::shared_ptr<Async::Job> job = TryExtensions(substituted, reader, nullptr, handler, handled);
  if (handled) return job;
  return inner_->Report(substituted, reader, handler);
}

std::shared_ptr<Async::Job> ReferenceResolver::TryExtensions(const ViewSpec& view, ReportReader& reader,
                                                             std::unique_ptr<Subscription>* out,
                                                             Async::ActionHandler& handler, bool& handled) {
  if (!view.pattern) return nullptr;
  std::shared_ptr<Async::Job> job =
      ApplyExtension(std::make_shared<CounterExtensionConfig>(*this, factory_), view, reader, out, handler, handled);
  if (handled) return job;
  return ApplyExtension(std::make_shared<ResolveAttachConfig>(*this, factory_), view, reader, out, handler, handled);
}

std::shared_ptr<Async::Job> ReferenceResolver::ApplyExtension(const std::shared_ptr<BaseExtensionConfig>& config,
                                                              const ViewSpec& view, ReportReader& reader,
                                                              std::unique_ptr<Subscription>* out,
                                                              Async::ActionHandler& handler, bool& handled) {
  const Por::NameRef name(config->GetName());
  std::vector<Common::WString> paths;
  Por::Util::CollectTraitPaths(*view.pattern, name, paths, false);
  if (paths.empty()) return nullptr;
  handled = true;

  ExtensionContext context;
  ViewSpec parent_view;
  try {
    std::unique_ptr<Por::Construction::Unit> copy = Por::Util::CopyUnit(*view.pattern, factory_);
    auto points = std::make_shared<ExtensionPoints>();
    for (const Common::WString& path : paths) points->push_back({path, config->ExtractExtensionUnit(*copy, path)});
    for (const Common::WString& path : paths) RemoveExtensionTraits(*copy, path, name);
    context = ExtensionContext{config, view.options, std::move(points)};
    parent_view = ViewSpec(UnitPtr(std::move(copy)), view.options);
  } catch (const Common::Error& caught) {
    Common::Error error = Common::Error::Create(VELRUN_TAG(1), kExtensionFailed);
    error.SetCause(caught);
    return Async::CompleteWithResult(error, handler);
  }
  std::shared_ptr<ExtensionSubscription> subscription;
  if (out != nullptr) {
    subscription = std::make_shared<ExtensionSubscription>(*this, context, factory_);
    *out = std::make_unique<ExtensionSubscription::SubscriptionAdaptor>(subscription);
  }
  return ExtensionStarter::Start(factory_, *this, std::move(context), std::move(parent_view), reader,
                                 std::move(subscription), handler);
}

}  // namespace Dml
