// The thread factory of the network session layer: a replaceable process-wide pair of a function
// that starts a thread for a routine and an argument, and a flag saying that the session's reader
// owns its thread (takes its own accessor out of the session before it ends).
//
// By default readers run on the foundation's process-wide worker pool and the flag is set.
#ifndef VELRUN_NETWORK_SESSION_THREAD_FACTORY_H_
#define VELRUN_NETWORK_SESSION_THREAD_FACTORY_H_

#include "common/thread.h"

namespace Network {

struct SessionThreadFactory {
  Common::ThreadAccessorPtr (*start)(Common::ThreadFunction function, void* argument);
  bool reader_owns_thread;
};

SessionThreadFactory GetSessionThreadFactory();
void SetSessionThreadFactory(const SessionThreadFactory& factory);

}  // namespace Network

#endif  // VELRUN_NETWORK_SESSION_THREAD_FACTORY_H_
