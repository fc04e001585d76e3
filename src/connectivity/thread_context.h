// Connectivity::ThreadContext: the connectivity layer's name for a Common::ThreadOwner, an object
// that owns a thread which may still run when its last user lets go of it. The packet processor of
// a connection is one: its reader thread still touches the processor while it winds down, so the
// connection hands the processor to the deferred-release service (common/deferred_release.h),
// which keeps it until the thread has ended.
#ifndef VELRUN_CONNECTIVITY_THREAD_CONTEXT_H_
#define VELRUN_CONNECTIVITY_THREAD_CONTEXT_H_

#include "common/thread.h"

namespace Connectivity {

class ThreadContext : public Common::ThreadOwner {};

}  // namespace Connectivity

#endif  // VELRUN_CONNECTIVITY_THREAD_CONTEXT_H_
