#include "dml/db/tuple_store.h"

#include "async/action.h"
#include "dml/dml_error.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/db/tuple_store.cpp");

}  // namespace

std::shared_ptr<Async::Job> TupleStore::ReadPredicate(const std::string& /*predicate*/,
                                                      Por::Flat::TupleProcessor& /*processor*/,
                                                      Async::ActionHandler& handler) {
  return Async::CompleteWithResult(
      MakeError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::DmlNotImplemented, u"ReadPredicate"), handler);
}

const std::shared_ptr<TupleStoreStats>& NullTupleStoreStats::Instance() {
  static const std::shared_ptr<TupleStoreStats> instance = std::make_shared<NullTupleStoreStats>();
  return instance;
}

}  // namespace Dml
