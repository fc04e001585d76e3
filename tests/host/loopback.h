// Loopback sockets of the test host: its TCP servers and its discovery answerer listen on 127.0.0.1
// and stop when their interrupt descriptor is signalled.
#ifndef VELRUN_TESTS_HOST_LOOPBACK_H_
#define VELRUN_TESTS_HOST_LOOPBACK_H_

#include <stdint.h>

namespace velrun_test_host {

// Opens a socket of `type` (SOCK_STREAM listens, SOCK_DGRAM is only bound) on 127.0.0.1:`port`, 0 picking
// a free port. Returns the port bound and sets *fd, or returns -errno (*fd is then the socket or -1).
int BindLoopback(int type, uint16_t port, int* fd);

// Waits until `fd` can be read. False once `stop` is signalled or the wait fails.
bool WaitReadable(int fd, int stop);

}  // namespace velrun_test_host

#endif  // VELRUN_TESTS_HOST_LOOPBACK_H_
