// Requests whose life is bound to the script's hold on their queue (subscriptions, listens, item
// subscriptions): once the script has let go of the queue nobody can read what they post, so they
// end as common.cancel_action ends them, whether or not anything is posted meanwhile.
#ifndef VELRUN_PYBIND_SERVICES_QUEUE_REQUESTS_H_
#define VELRUN_PYBIND_SERVICES_QUEUE_REQUESTS_H_

#include <cstdint>

namespace PyBind {

// The script's last hold on queue `messenger_id` went: every request tied to it is cancelled.
// Nothing once the runtime is shut down.
void EndRequestsOfDroppedQueue(uint64_t messenger_id);

// Cancels launched action `action_id` as cancel_action does (a request that found its queue
// dropped already). Nothing once the runtime is shut down.
void CancelQueueRequest(uint64_t action_id);

}  // namespace PyBind

#endif  // VELRUN_PYBIND_SERVICES_QUEUE_REQUESTS_H_
