#include "routine_stub.h"

#include "common/error.h"
#include "core/progresses_stub.h"

namespace velrun_test_host {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("tests/host/routine_stub.cpp");

}  // namespace

void Stub::Dispatch(std::unique_ptr<Core::Routine>& out, uint32_t method_id, const uint8_t* bytes, uint32_t count,
                    uint64_t version, std::weak_ptr<Core::CompletionHandler> completion) {
  out = build_(method_id, Call{bytes, count, version, std::move(completion)});
  if (!out) throw Common::Error::Create(VELRUN_TAG(1), Core::kErrorUnknownComponentMethod);
}

}  // namespace velrun_test_host
