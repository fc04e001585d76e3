// Fuzzes the readers of the connection handshake's replies (message types 0-4): each message read
// from the input goes through the parser of its type, and a computer-information reply's answer
// through the discovery answer parser.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/message_catalogue.h"
#include "network/agent_messages.h"
#include "network/connection.h"
#include "network/discovery_answer.h"
#include "network/memory_stream.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 16;
  auto owned = std::make_unique<velrun_test::MemoryStream>(
      std::string(reinterpret_cast<const char*>(data) + 1, size - 1), chunk);
  velrun_test::MemoryStream* stream = owned.get();
  Network::Connection connection(std::move(owned));
  for (uint16_t turn = 0;; ++turn) {
    const size_t before = stream->Position();
    const uint16_t type = turn % 5;
    std::vector<uint8_t> body;
    if (ReceiveAgentMessage(connection, type, body)) {
      uint8_t code = 0, second = 0;
      uint16_t word = 0;
      std::vector<uint8_t> reply;
      const uint8_t* answer = nullptr;
      size_t answer_size = 0;
      switch (type) {
        case kLogonRequest:
        case kLogonContinue:
          if (ParseLogonReply(body.data(), body.size(), code, reply) && reply.size() + 3 != body.size())
            __builtin_trap();
          break;
        case kSslOptionsQuery:
          ParseSslOptionsReply(body.data(), body.size(), code, second);
          break;
        case kComputerInfoQuery:
          if (ParseComputerInfoReply(body.data(), body.size(), code, answer, answer_size)) {
            if (answer + answer_size != body.data() + body.size()) __builtin_trap();
            DiscoveryAnswer parsed;
            ParseDiscoveryAnswer(answer, answer_size, parsed);
          }
          break;
        default:
          ParseEncryptionOptionsReply(body.data(), body.size(), word);
      }
    }
    if (stream->Position() == before) break;
  }
  return 0;
}
