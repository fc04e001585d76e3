#include "pycommon/dml/dml_actions.h"

#include "async/asynchronizer.h"
#include "common/message_catalogue.h"
#include "dml/client/actions/persist_actions.h"
#include "dml/client/operations/delete_by_pattern.h"
#include "dml/object_key.h"
#include "por/util/traits.h"
#include "pycommon/error_codes.h"

namespace PyBind {
namespace {

[[maybe_unused]] constexpr uint32_t kFileTag = Common::FileTag("pycommon/dml/dml_actions.cpp");

const Por::NameRef kSourceTrait("Source");

// Runs `start`; an error it throws (an object without a key, ...) completes the handler, so that
// it reaches the caller as it is rather than as the framework's wrapped failure of a start.
template <class Start>
std::shared_ptr<Async::Job> CompletingErrors(Async::ActionHandler& handler, Start start) {
  try {
    return start();
  } catch (const Common::Error& error) {
    return Async::CompleteWithResult(error, handler);
  }
}

}  // namespace

bool PassesSyncSite(int32_t syncsite, const Por::View::Unit& object) {
  if (syncsite == kSyncSiteNone) return true;
  return Por::Util::HasTrait(object, kSourceTrait) == (syncsite == kSyncSiteSource);
}

Common::Error MakeSyncSiteRefusedError(Common::LineTag tag) {
  Common::Error error = Common::Error::CreateWithText(tag, kErrorInvalidViewSpec,
                                                      Common::CatalogueText(Common::Msg::PyInvalidViewSpec));
  error.SetCause(Common::Error::CreateWithText(tag, kErrorInvalidArgument,
                                               Common::CatalogueText(Common::Msg::PyDmlSyncSiteRefused)));
  return error;
}

std::shared_ptr<Async::Job> CreateObjectAction::Execute(Async::ActionHandler& handler) {
  return CompletingErrors(handler, [&] {
    switch (mode_) {
      case kCreateIfNotExist:
        return Dml::PersistActions::StoreNewObject(object_, office_, registry_, factory_, handler);
      case kCreateOrReplace:
        return Dml::PersistActions::WriteObject(object_, office_, registry_, factory_, handler);
      default:
        return registry_.Register(object_, handler);
    }
  });
}

std::shared_ptr<Async::Job> DiffApplier::Report(const Dml::UnitPtr& object, Async::ActionHandler& handler) {
  return CompletingErrors(handler, [&] {
    // The key is a part of the reported copy, which it keeps alive.
    const Dml::UnitPtr key(object, &Dml::GetObjectKey(*object));
    return registry_.Update(key, diff_, handler);
  });
}

std::shared_ptr<Async::Job> UpdateByPatternAction::Execute(Async::ActionHandler& handler) {
  return Async::AsynchronizerImpl::MakeSequenceAsynchronizer(
      std::make_unique<Dml::AsyncReport>(view_, applier_, office_, factory_), handler);
}

std::shared_ptr<Async::Job> DeleteByPatternAction::Execute(Async::ActionHandler& handler) {
  return Dml::DeleteByPattern::Run(view_, office_, registry_, factory_, handler, pages_per_registration_);
}

}  // namespace PyBind
