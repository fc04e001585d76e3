// Test helper: the owner of an access point that records which access points it was told are ready.
#ifndef VELRUN_TESTS_BINDING_RECORDING_OWNER_H_
#define VELRUN_TESTS_BINDING_RECORDING_OWNER_H_

#include <vector>

#include "binding/access_point.h"

namespace velrun_test {

class RecordingOwner final : public Binding::AccessPoint::StatusHandler {
 public:
  void OnConnected(Binding::AccessPoint* access_point) override { connected.push_back(access_point); }
  void OnClosed(Binding::AccessPoint*) override {}
  void OnError(Binding::AccessPoint*, const Common::Error&) override {}
  Binding::CredentialsProvider* GetCredentialsProvider() override { return nullptr; }
  Binding::ConnectContext* GetConnectContext() override { return nullptr; }

  std::vector<Binding::AccessPoint*> connected;
};

}  // namespace velrun_test

#endif  // VELRUN_TESTS_BINDING_RECORDING_OWNER_H_
