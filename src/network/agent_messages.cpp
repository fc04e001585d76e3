#include "network/agent_messages.h"

#include <algorithm>

#include "network/wire.h"

bool SendAgentMessage(Network::Connection& connection, uint16_t type, const std::vector<uint8_t>& body) {
  if (body.size() > 0xFFFF) return false;
  uint8_t head[8];
  Network::StoreLE32(head, static_cast<uint32_t>(4 + body.size()));
  Network::StoreLE16(head + 4, type);
  Network::StoreLE16(head + 6, static_cast<uint16_t>(body.size()));
  Network::StreamSocket* stream = connection.GetStream();
  return stream != nullptr && stream->Send(head, sizeof(head), body.data(), static_cast<uint32_t>(body.size()),
                                           nullptr, 0);
}

bool ReceiveAgentMessage(Network::Connection& connection, uint16_t type, std::vector<uint8_t>& body) {
  uint16_t got = 0;
  Network::MessageBuffer buffer;
  if (!Network::ReadMessage(&connection, &got, &buffer) || got != type) return false;
  body.swap(buffer.body);
  return true;
}

bool ParseLogonReply(const uint8_t* body, size_t size, uint8_t& code, std::vector<uint8_t>& data) {
  if (size < 3) return false;
  const uint16_t length = Network::LoadLE16(body + 1);
  if (size != static_cast<size_t>(length) + 3) return false;
  code = body[0];
  data.assign(body + 3, body + size);
  return true;
}

bool ParseSslOptionsReply(const uint8_t* body, size_t size, uint8_t& requires_encryption, uint8_t& can_start) {
  if (size != 2) return false;
  requires_encryption = body[0];
  can_start = body[1];
  return true;
}

bool ParseComputerInfoReply(const uint8_t* body, size_t size, uint8_t& found, const uint8_t*& answer,
                            size_t& answer_size) {
  if (size < 3) return false;
  const uint16_t length = Network::LoadLE16(body + 1);
  if (size != static_cast<size_t>(length) + 3) return false;
  found = body[0];
  answer = body + 3;
  answer_size = length;
  return true;
}

bool ParseEncryptionOptionsReply(const uint8_t* body, size_t size, uint16_t& options) {
  if (size != 2) return false;
  options = Network::LoadLE16(body);
  return true;
}

std::vector<uint8_t> LogonRequestBody(uint8_t purpose, const std::vector<uint8_t>& components, uint16_t method,
                                      const uint8_t* token, uint32_t token_length) {
  // Sized once and filled in place: growing it by insert makes GCC 12 see a copy past the end.
  std::vector<uint8_t> body(7 + components.size() + token_length);
  body[0] = purpose;
  Network::StoreLE16(&body[1], static_cast<uint16_t>(components.size()));
  Network::StoreLE16(&body[3], method);
  Network::StoreLE16(&body[5], static_cast<uint16_t>(token_length));
  std::copy(components.begin(), components.end(), body.begin() + 7);
  if (token_length != 0) std::copy(token, token + token_length, body.begin() + 7 + components.size());
  return body;
}

std::vector<uint8_t> LogonContinueBody(const uint8_t* token, uint32_t token_length) {
  std::vector<uint8_t> body(2 + token_length);
  Network::StoreLE16(&body[0], static_cast<uint16_t>(token_length));
  if (token_length != 0) std::copy(token, token + token_length, body.begin() + 2);
  return body;
}
