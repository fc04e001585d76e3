// The gateway: an asynchronous reader-writer gate. A caller asks for an exclusive or a shared
// passage and gets a job at once; its handler is called when the passage is granted, and the
// passage lasts until the flag handed over with it is released or destroyed. Requests are granted
// strictly in arrival order; nobody blocks a thread.
#ifndef VELRUN_ASYNC_GATEWAY_H_
#define VELRUN_ASYNC_GATEWAY_H_

#include <memory>

#include "async/action.h"

namespace Async {

namespace Detail {
class GatewayLogic;
}  // namespace Detail

class Gateway : public Common::NonCopyable {
 public:
  // One passage; Release, or destroying it, ends the passage once.
  class Flag : public Common::NonCopyable {
   public:
    virtual void Release() = 0;
  };

  Gateway();
  // Starts with an exclusive passage held; its flag goes to `holder`.
  explicit Gateway(std::unique_ptr<Flag>& holder);
  // Queued requests keep the gate's state alive.
  ~Gateway() override;

  // Queues a request and returns its job. On the grant the flag is stored in `flag` (replacing
  // one there), then `handler` receives success, inside the environment of the requesting thread.
  // `flag` must stay valid until the handler has been called. Cancel of a queued request completes
  // its handler at once with the cancellation; when its turn comes the passage is granted and
  // released at once. `keep` (may be empty) lives as long as the request, so it can own the flag
  // slot and the handler.
  std::shared_ptr<Job> GetExclusivePassage(std::unique_ptr<Flag>& flag, ActionHandler& handler,
                                           std::shared_ptr<void> keep = nullptr);
  std::shared_ptr<Job> GetSharedPassage(std::unique_ptr<Flag>& flag, ActionHandler& handler,
                                        std::shared_ptr<void> keep = nullptr);

 private:
  std::shared_ptr<Detail::GatewayLogic> logic_;
};

}  // namespace Async

#endif  // VELRUN_ASYNC_GATEWAY_H_
