// The messages of the connection handshake and the logon on a computer's TCP port or pipe. Each is
// one Connection record: u16 type, u16 body length, body (little-endian). The reply parsers take
// untrusted bytes and check every length against what arrived.
#ifndef VELRUN_NETWORK_AGENT_MESSAGES_H_
#define VELRUN_NETWORK_AGENT_MESSAGES_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "network/connection.h"

constexpr uint16_t kLogonRequest = 0;
constexpr uint16_t kLogonContinue = 1;
constexpr uint16_t kSslOptionsQuery = 2;
constexpr uint16_t kComputerInfoQuery = 3;
constexpr uint16_t kEncryptionOptions = 4;

// Codes of a logon reply.
constexpr uint8_t kLogonSucceeded = 0;
constexpr uint8_t kLogonContinueNeeded = 1;
constexpr uint8_t kLogonFailed = 2;
constexpr uint8_t kLogonRestartTls = 3;
constexpr uint8_t kLogonServiceNotStarted = 4;

// Sends one message; false when the body does not fit a message or the send fails.
bool SendAgentMessage(Network::Connection& connection, uint16_t type, const std::vector<uint8_t>& body);
// Reads one message of `type`; false on a read failure or another type.
bool ReceiveAgentMessage(Network::Connection& connection, uint16_t type, std::vector<uint8_t>& body);

// Reply bodies (type 0 and 1: code, u16 length d, d bytes, exactly d + 3 bytes).
bool ParseLogonReply(const uint8_t* body, size_t size, uint8_t& code, std::vector<uint8_t>& data);
// Type 2: requires encryption, can start encryption; exactly 2 bytes.
bool ParseSslOptionsReply(const uint8_t* body, size_t size, uint8_t& requires_encryption, uint8_t& can_start);
// Type 3: found, u16 length a, a bytes of discovery answer; exactly a + 3 bytes.
bool ParseComputerInfoReply(const uint8_t* body, size_t size, uint8_t& found, const uint8_t*& answer,
                            size_t& answer_size);
// Type 4: the server's options word; exactly 2 bytes.
bool ParseEncryptionOptionsReply(const uint8_t* body, size_t size, uint16_t& options);

// The request bodies.
std::vector<uint8_t> LogonRequestBody(uint8_t purpose, const std::vector<uint8_t>& components, uint16_t method,
                                      const uint8_t* token, uint32_t token_length);
std::vector<uint8_t> LogonContinueBody(const uint8_t* token, uint32_t token_length);

#endif  // VELRUN_NETWORK_AGENT_MESSAGES_H_
