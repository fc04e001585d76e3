#include "binding/base_connector.h"

#include <utility>

#include "binding/local_endpoints.h"
#include "binding/service_errors.h"
#include "common/line_tag.h"

namespace Binding {

namespace {
constexpr uint32_t kFileTag = Common::FileTag("binding/base_connector.cpp");
}  // namespace

void WipeSecret(Common::WString& secret) {
  volatile Common::WChar* characters = secret.data();
  for (size_t i = 0; i < secret.size(); ++i) characters[i] = 0;
  secret.clear();
}

BaseConnector::BaseConnector(Common::WString target_name, uint32_t code, uint32_t version,
                             Connectivity::ConnectionInfo info, Common::WString user, Common::WString password)
    : target_name_(std::move(target_name)),
      code_(code),
      version_(version),
      info_(std::move(info)),
      user_(std::move(user)),
      password_(std::move(password)) {}

BaseConnector::~BaseConnector() { WipeSecret(password_); }

void BaseConnector::Connect(Common::Error& error, std::unique_ptr<Connectivity::Connection>& connection,
                            CredentialsProvider* provider, ConnectContext* context) {
  if (invalidated_.load() != 0) {
    error = MakeServiceError(VELRUN_TAG(1), kErrorConnectionLost, GetConnectionLostText(code_), code_);
    return;
  }
  error = Common::Error();
  DoConnect(error, connection, provider, context);
}

void BaseConnector::Invalidate() {
  int32_t valid = 0;
  invalidated_.compare_exchange_strong(valid, 1);
}

bool BaseConnector::HasNoCredentials() {
  std::lock_guard<std::mutex> hold(credentials_lock_);
  return user_.empty() && password_.empty();
}

void BaseConnector::SetCredentials(const Common::WString& user, const Common::WString& password) {
  StoreCredentials(user, password);
}

void BaseConnector::GetCredentials(Common::WString& user, Common::WString& password) {
  std::lock_guard<std::mutex> hold(credentials_lock_);
  user = user_;
  password = password_;
}

bool BaseConnector::StoreCredentials(const Common::WString& user, const Common::WString& password) {
  std::lock_guard<std::mutex> hold(credentials_lock_);
  const bool changed = user != user_ || password != password_;
  user_ = user;
  if (password != password_) {
    WipeSecret(password_);
    password_ = password;
  }
  return changed;
}

}  // namespace Binding
