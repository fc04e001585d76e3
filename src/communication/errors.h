// Error codes of the messages and conversations (module 0xAE).
#ifndef VELRUN_COMMUNICATION_ERRORS_H_
#define VELRUN_COMMUNICATION_ERRORS_H_

#include <cstdint>

namespace Communication {

// No conversation id could be generated.
constexpr uint32_t kErrorNoConversationId = 0xAE0001;
// The conversation is being destroyed.
constexpr uint32_t kErrorPrematureDestruction = 0xAE0002;
// The connection under the conversation closed.
constexpr uint32_t kErrorDisconnected = 0xAE0003;
// A reply's request handler is gone.
constexpr uint32_t kErrorHolderInit = 0xAE0004;
// A request message in a connectivity version other than 1 or 2.
constexpr uint32_t kErrorUnsupportedVersion = 0xAE0006;
// A request message shorter than its version's header.
constexpr uint32_t kErrorShortRequest = 0xAE0007;
// A reply message whose body and error lengths exceed it.
constexpr uint32_t kErrorBadReply = 0xAE0008;
// A conversation packet shorter than its 57-byte header.
constexpr uint32_t kErrorShortPacket = 0xAE0009;

}  // namespace Communication

#endif  // VELRUN_COMMUNICATION_ERRORS_H_
