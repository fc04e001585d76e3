#include "dml/client/decorators/server_views.h"

#include <vector>

#include "async/errors.h"
#include "async/start_cancellation.h"
#include "common/line_tag.h"
#include "dml/server/server_view.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/client/decorators/server_views.cpp");

// Reports created objects; updates and deletions do not occur in a snapshot.
class WalkingObserver : public SubscriptionReader {
 public:
  explicit WalkingObserver(ReportReader& reader) : reader_(reader) {}
  void OnCreated(const Por::View::Unit& object) override { reader_.OnReport(object); }
  void OnCreatedShared(const std::shared_ptr<const Por::View::Unit>& object) override { reader_.OnReportTaken(object); }
  void OnUpdated(const Por::View::Unit&, const Por::View::Unit&) override {}
  void OnDeleted(const Por::View::Unit&) override {}

 private:
  ReportReader& reader_;
};

class MessageBuffer : public Async::ObjectConsumer<Message> {
 public:
  bool Consume(const Message& message) override {
    messages.push_back(message);
    return false;
  }
  std::vector<Message> messages;
};

class StaticOnlyView : public DataView {
 public:
  StaticOnlyView(ReportReader& reader, const PresentationSettings& settings) : settings_(settings), observer_(reader) {}
  // A view given up while it holds the gateway releases it.
  ~StaticOnlyView() override { flag_->reset(); }

  // The flag's slot is shared with the capture request, which may be granted after a cancelled
  // view has gone.
  std::shared_ptr<Async::Job> Lock(Async::Gateway& gateway, Async::ActionHandler& handler) override {
    return gateway.GetExclusivePassage(*flag_, handler, flag_);
  }

  std::shared_ptr<Async::Job> Collect(std::unique_ptr<ContentReader> reader, Async::ActionHandler& handler) override {
    static_reader_ = std::move(reader);
    endpoint_ = settings_.MakeEndpoint(observer_);
    return static_reader_->Read(buffer_, handler);
  }

  std::shared_ptr<Async::Job> Present(std::unique_ptr<ContentReader> reader, Async::ActionHandler& handler) override {
    flag_->reset();
    const bool replayed = Replay();
    reader.reset();
    return replayed ? Async::CompleteWithSuccess(handler)
                    : Async::CompleteWithResult(Async::MakeCancelledError(VELRUN_TAG(1)), handler);
  }

 protected:
  // Reports the snapshot; false when the start it runs in was cancelled meanwhile (a long report
  // stops between two objects).
  bool Replay() {
    std::vector<Message> messages = std::move(buffer_.messages);
    if (!endpoint_) return true;
    for (const Message& message : messages) {
      if (Async::IsStartCancelled()) return false;
      if (endpoint_->Consume(message)) break;
    }
    return true;
  }

  const PresentationSettings settings_;
  const std::shared_ptr<std::unique_ptr<Async::Gateway::Flag>> flag_ =
      std::make_shared<std::unique_ptr<Async::Gateway::Flag>>();

 private:
  WalkingObserver observer_;
  std::unique_ptr<PresentationEndpoint> endpoint_;
  MessageBuffer buffer_;
  std::unique_ptr<ContentReader> static_reader_;
};

class DynamicViewWithSnapshot : public StaticOnlyView {
 public:
  DynamicViewWithSnapshot(std::unique_ptr<Subscription>& out, DisposeManager& disposables, ReportReader& initial,
                          const PresentationSettings& settings)
      : StaticOnlyView(initial, settings), out_(out), disposables_(disposables) {}

  std::shared_ptr<Async::Job> Present(std::unique_ptr<ContentReader> reader, Async::ActionHandler& handler) override {
    out_ = MakeServerView(std::move(reader), disposables_, settings_);
    flag_->reset();
    if (Replay()) return Async::CompleteWithSuccess(handler);
    // A cancelled view hands out no subscription.
    out_.reset();
    return Async::CompleteWithResult(Async::MakeCancelledError(VELRUN_TAG(2)), handler);
  }

 private:
  std::unique_ptr<Subscription>& out_;
  DisposeManager& disposables_;
};

}  // namespace

std::unique_ptr<DataView> MakeStaticView(ReportReader& reader, const PresentationSettings& settings) {
  return std::make_unique<StaticOnlyView>(reader, settings);
}

std::unique_ptr<DataView> MakeDynamicView(std::unique_ptr<Subscription>& out, DisposeManager& disposables,
                                          ReportReader& initial, const PresentationSettings& settings) {
  return std::make_unique<DynamicViewWithSnapshot>(out, disposables, initial, settings);
}

}  // namespace Dml
