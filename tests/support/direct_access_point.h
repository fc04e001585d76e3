// Test fixture: a Binding::AccessPoint with no connection of its own. Each job negotiates its
// request's version against the interface list the access point was given (an unlisted component:
// 0xAD0013; a method the listed version lacks: 0xAD0017) and hands the request to a runner: a
// dispatcher in this process (`RunInProcess`) or a conversation the test opened (`RunOn`).
#ifndef VELRUN_TESTS_SUPPORT_DIRECT_ACCESS_POINT_H_
#define VELRUN_TESTS_SUPPORT_DIRECT_ACCESS_POINT_H_

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "binding/access_point.h"
#include "binding/conversation.h"
#include "binding/job_request_impl.h"
#include "communication/message_factory.h"
#include "core/dispatcher_impl.h"
#include "support/recording_conversation.h"

namespace velrun_test {

class DirectAccessPoint final : public Binding::AccessPoint {
 public:
  using Runner = std::function<Common::Error(Binding::JobRequestImpl&)>;

  DirectAccessPoint(std::vector<ServiceManagement::InterfaceInfo> interfaces, Runner runner)
      : interfaces_(std::move(interfaces)), runner_(std::move(runner)) {}

  void CreateJob(Common::Error& error, std::unique_ptr<Binding::Request> request,
                 std::unique_ptr<JobManagement::Job>& job) override {
    if (!request) {
      error = Common::Error::Create(Common::LineTag(), 0xAD000E);
      return;
    }
    error = Common::Error();
    job = std::make_unique<Job>(*this, std::move(request));
  }
  const Core::User& GetConnectedUser() override { return user_; }
  uint32_t GetId() override { return 1; }
  uint32_t GetComponentId() override { return 0; }
  void GetConnectorInfo(Binding::ConnectorInfo& info) override { info = Binding::ConnectorInfo(); }
  void GetInterfaces(Common::Error& error, std::vector<ServiceManagement::InterfaceInfo>& out) override {
    error = Common::Error();
    out = interfaces_;
  }
  void GetInterfaceVersion(Common::Error& error, uint32_t id, uint32_t& version, uint32_t& min_version) override {
    for (const ServiceManagement::InterfaceInfo& info : interfaces_) {
      if (info.ID != id) continue;
      error = Common::Error();
      version = info.Version;
      min_version = info.MinVersion;
      return;
    }
    error = Common::Error::Create(Common::LineTag(), 0xAD0001);
  }
  std::unique_ptr<Binding::ServerRole> CreateAccessControl() override { return nullptr; }

 private:
  class Job final : public JobManagement::Job {
   public:
    Job(DirectAccessPoint& owner, std::unique_ptr<Binding::Request> request)
        : owner_(owner), request_(std::move(request)) {}
    Common::Error Run(JobManagement::JobHandler*) override {
      uint32_t version = 0, min_version = 0;
      Common::Error error;
      owner_.GetInterfaceVersion(error, request_.GetComponentId(), version, min_version);
      if (error) return Common::Error::Create(Common::LineTag(), 0xAD0013);
      try {
        request_.NegotiateVersion(std::min<uint64_t>(version, request_.GetClientVersion()));
      } catch (const Common::Error& refused) {
        return refused;
      }
      return owner_.runner_(request_);
    }
    Common::Error Start(JobManagement::JobHandler* handler) override { return Run(handler); }
    Common::Error Cancel() override { return Common::Error(); }
    Common::Error RequestRemoteCancel() override { return Common::Error::Create(Common::LineTag(), 0xAD001A); }
    Common::GuidTemplate GetId() override { return Common::GuidTemplate(); }
    void ReleaseHandler() override {}

   private:
    DirectAccessPoint& owner_;
    Binding::JobRequestImpl request_;
  };

  std::vector<ServiceManagement::InterfaceInfo> interfaces_;
  Runner runner_;
  Core::User user_;
};

// Runs requests on `dispatcher` in this process; a request it does not answer fails with 0xAD0012.
inline DirectAccessPoint::Runner RunInProcess(Core::DispatcherImpl& dispatcher) {
  return [&dispatcher](Binding::JobRequestImpl& request) {
    RecordingConversation conversation;
    dispatcher.OnRequest(conversation, 1, request.BuildMessage(), 0);
    if (conversation.replies.empty()) return Common::Error::Create(Common::LineTag(), 0xAD0012);
    const SentReply& sent = conversation.replies.front();
    auto reply = Communication::MessageFactoryImpl().CreateReply(sent.error, sent.body.data(),
                                                                 static_cast<uint32_t>(sent.body.size()));
    return request.ReadReply(*reply);
  };
}

// Sends requests on `conversation` and waits up to 30 s for each reply (else 0xAD0012).
inline DirectAccessPoint::Runner RunOn(Communication::Conversation& conversation) {
  struct Waiter final : public Communication::RequestHandler {
    explicit Waiter(Binding::JobRequestImpl& request) : request(request) {}
    void OnReply(Communication::Conversation&, const uint64_t&, Communication::ReplyMessage& reply) override {
      Common::Error read = request.ReadReply(reply);
      std::lock_guard<std::mutex> hold(mutex);
      result = read;
      done = true;
      ready.notify_all();
    }
    Binding::JobRequestImpl& request;
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    Common::Error result;
  };
  return [&conversation](Binding::JobRequestImpl& request) {
    auto waiter = std::make_shared<Waiter>(request);
    if (conversation.SendRequest(request, waiter, 0) == 0) return Common::Error::Create(Common::LineTag(), 0xAD0006);
    std::unique_lock<std::mutex> hold(waiter->mutex);
    if (!waiter->ready.wait_for(hold, std::chrono::seconds(30), [&] { return waiter->done; }))
      return Common::Error::Create(Common::LineTag(), 0xAD0012);
    return waiter->result;
  };
}

}  // namespace velrun_test

#endif  // VELRUN_TESTS_SUPPORT_DIRECT_ACCESS_POINT_H_
