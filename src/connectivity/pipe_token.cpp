#include "connectivity/pipe_token.h"

#include <grp.h>
#include <pwd.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "common/identity.h"
#include "common/line_tag.h"
#include "common/message_catalogue.h"
#include "common/system_messages.h"
#include "windows/last_error.h"

namespace Connectivity {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("connectivity/pipe_token.cpp");

Common::Error TokenError(Common::LineTag tag, Common::Msg::Id text) {
  return Common::Error::CreateWithText(tag, kErrorTokenType, Common::MessageCatalogue::Wide(text));
}

[[noreturn]] void ThrowPipeWriteFailed(Common::LineTag tag) {
  throw Common::Error::Create(tag, kErrorPipeWrite).AddWin32Cause(Windows::GetLastError());
}

struct SerializerRegistry {
  std::mutex lock;
  std::map<uint8_t, std::shared_ptr<ExternalTokenSerializer>> serializers;
};

SerializerRegistry& Registry() {
  static SerializerRegistry registry;
  return registry;
}

// The groups of the user database for `name` with `primary` first; just `primary` when the user has
// no entry.
std::vector<uint32_t> GroupsOf(const std::string& name, gid_t primary) {
  std::vector<uint32_t> gids{primary};
  if (name.empty()) return gids;
  std::vector<gid_t> groups(16);
  int count = static_cast<int>(groups.size());
  while (getgrouplist(name.c_str(), primary, groups.data(), &count) == -1) {
    if (count <= static_cast<int>(groups.size()) || count > 65536) return gids;
    groups.resize(static_cast<size_t>(count));
  }
  for (int i = 0; i < count; ++i) {
    if (groups[i] != primary) gids.push_back(groups[i]);
  }
  return gids;
}

}  // namespace

int32_t GetTokenKindCode(const SecurityToken* token) {
  return dynamic_cast<const ExternalToken*>(token) != nullptr ? kExternalTokenKind : kSystemTokenKind;
}

void WritePipeBlock(Network::Pipe& pipe, const std::vector<uint8_t>& data) {
  // A count that does not fit its u32 would announce fewer bytes than follow.
  if (data.size() > UINT32_MAX) {
    throw Common::Error::Create(VELRUN_TAG(10), kErrorPipeWrite).AddWin32Cause(Common::Win32::kInvalidParameter);
  }
  const uint32_t size = static_cast<uint32_t>(data.size());
  const uint8_t count[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                            static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
  if (!pipe.Write(count, sizeof count)) ThrowPipeWriteFailed(VELRUN_TAG(1));
  if (!pipe.Write(data.data(), size)) ThrowPipeWriteFailed(VELRUN_TAG(2));
}

void SendSecurityToken(Network::Pipe& pipe, SecurityToken* token) {
  if (auto* system = dynamic_cast<SystemToken*>(token)) return SendSystemToken(pipe, system);
  if (auto* external = dynamic_cast<ExternalToken*>(token)) return SendExternalToken(pipe, external);
  throw TokenError(VELRUN_TAG(3), Common::Msg::ConnectivityUnknownTokenType);
}

void SendSystemToken(Network::Pipe& pipe, SystemToken* token) {
  auto* windows = dynamic_cast<WindowsToken*>(token);
  if (windows == nullptr) throw TokenError(VELRUN_TAG(4), Common::Msg::ConnectivityInvalidToken);
  // The value is the sender's own; the receiver trusts only the kernel's record of the peer.
  const uint32_t value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(windows->GetHandle()));
  if (!pipe.SendHandle(Network::kHandleIdentity, &value, sizeof value)) ThrowPipeWriteFailed(VELRUN_TAG(5));
}

void SendExternalToken(Network::Pipe& pipe, ExternalToken* token) {
  std::vector<uint8_t> bytes;
  if (token == nullptr) throw TokenError(VELRUN_TAG(6), Common::Msg::ConnectivityInvalidToken);
  if (Common::Error error = SerializeExternalToken(*token, bytes)) throw error;
  const uint8_t type = token->GetType();
  pipe.Write(&type, 1);  // a broken pipe shows in the block write
  WritePipeBlock(pipe, bytes);
}

std::unique_ptr<WindowsToken> ReceiveSystemToken(Network::Pipe& pipe) {
  Network::PeerIdentity peer{};
  if (!pipe.ReceiveHandle(Network::kHandleIdentity, &peer, sizeof peer)) ThrowPipeWriteFailed(VELRUN_TAG(7));
  std::string name = Common::UserNameOfUid(peer.uid);
  // The kernel's group of the peer first (what it runs with), then the user's groups.
  std::vector<uint32_t> gids = GroupsOf(name, peer.gid);
  Common::Identity identity = Common::MakeIdentity(peer.uid, std::move(gids), std::move(name));
  return std::make_unique<WindowsToken>(Windows::MakeToken(std::move(identity), true));
}

void RegisterExternalTokenSerializer(uint8_t type, std::shared_ptr<ExternalTokenSerializer> serializer) {
  SerializerRegistry& registry = Registry();
  std::lock_guard<std::mutex> hold(registry.lock);
  if (serializer == nullptr) {
    registry.serializers.erase(type);
  } else {
    registry.serializers[type] = std::move(serializer);
  }
}

std::shared_ptr<ExternalTokenSerializer> FindExternalTokenSerializer(uint8_t type) {
  SerializerRegistry& registry = Registry();
  std::lock_guard<std::mutex> hold(registry.lock);
  const auto found = registry.serializers.find(type);
  return found != registry.serializers.end() ? found->second : nullptr;
}

Common::Error SerializeExternalToken(const ExternalToken& token, std::vector<uint8_t>& bytes) {
  const std::shared_ptr<ExternalTokenSerializer> serializer = FindExternalTokenSerializer(token.GetType());
  if (serializer == nullptr) return TokenError(VELRUN_TAG(8), Common::Msg::ConnectivityUnknownTokenType);
  const std::unique_ptr<ExternalToken> clone = token.CloneExternal();
  if (clone == nullptr) return TokenError(VELRUN_TAG(9), Common::Msg::ConnectivityInvalidToken);
  return serializer->Write(*clone, bytes);
}

}  // namespace Connectivity
