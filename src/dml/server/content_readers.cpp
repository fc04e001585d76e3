#include "dml/server/content_readers.h"

#include "async/life_cycle.h"
#include "common/message_catalogue.h"
#include "dml/dml_error.h"
#include "dml/server/message_filters.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/server/content_readers.cpp");

class StaticContentReader : public ContentReader {
 public:
  StaticContentReader(DataSource& source, const ReportSpecification& request) : source_(source), request_(request) {}

  void Start() override { inner_ = source_.OpenReader(request_); }

  std::shared_ptr<Async::Job> Read(Async::ObjectConsumer<Message>& consumer, Async::ActionHandler& handler) override {
    if (!inner_) {
      return Async::CompleteWithResult(
          MakeError(VELRUN_TAG(1), ErrorCode::kStaticReaderInactive, Common::Msg::DmlStaticReaderInactive), handler);
    }
    return inner_->Read(consumer, handler);
  }

 private:
  DataSource& source_;
  const ReportSpecification& request_;
  std::unique_ptr<Async::ObjectReader<Message>> inner_;
};

class DynamicContentReader : public ContentReader {
 public:
  DynamicContentReader(ConsumerRegistry& registry, std::unique_ptr<ObjectPattern> pattern)
      : registry_(registry), pattern_(std::move(pattern)) {}

  ~DynamicContentReader() override {
    if (id_ != 0) registry_.RemoveConsumer(id_);
  }

  // A second Start is ignored.
  void Start() override {
    if (queue_) return;
    queue_ = std::make_shared<FilteringQueue>(std::move(pattern_));
    id_ = registry_.AddConsumer(queue_);
  }

  std::shared_ptr<Async::Job> Read(Async::ObjectConsumer<Message>& consumer, Async::ActionHandler& handler) override {
    if (!queue_) {
      return Async::CompleteWithResult(
          MakeError(VELRUN_TAG(2), ErrorCode::kDynamicReaderInactive, Common::Msg::DmlDynamicReaderInactive), handler);
    }
    return queue_->Read(consumer, handler);
  }

 private:
  ConsumerRegistry& registry_;
  std::unique_ptr<ObjectPattern> pattern_;
  // The dispatcher keeps its own reference until it has executed the remove command.
  std::shared_ptr<FilteringQueue> queue_;
  uint32_t id_ = 0;
};

class MaskedContentReader : public ContentReader {
 public:
  MaskedContentReader(std::unique_ptr<ContentReader> inner, std::shared_ptr<Por::Mask> mask)
      : inner_(std::move(inner)), mask_(std::move(mask)) {}

  void Start() override { inner_->Start(); }

  // The masking consumer lives until the read has completed.
  std::shared_ptr<Async::Job> Read(Async::ObjectConsumer<Message>& consumer, Async::ActionHandler& handler) override {
    class MaskingRead : public Async::ActionHandler {
     public:
      MaskingRead(Async::ObjectConsumer<Message>& consumer, std::shared_ptr<Por::Mask> mask,
                  Async::ActionHandler& target)
          : masking(consumer, std::move(mask)), target_(target) {}
      void OnCompletion(Common::Error result) override {
        std::unique_ptr<MaskingRead> self(this);
        target_.OnCompletion(std::move(result));
      }
      MaskingMessageConsumer masking;

     private:
      Async::ActionHandler& target_;
    };
    auto* read = new MaskingRead(consumer, mask_, handler);
    return inner_->Read(read->masking, *read);
  }

 private:
  std::unique_ptr<ContentReader> inner_;
  std::shared_ptr<Por::Mask> mask_;
};

}  // namespace

std::unique_ptr<ContentReader> MakeStaticContentReader(DataSource& source, const ReportSpecification& request) {
  return std::make_unique<StaticContentReader>(source, request);
}

std::unique_ptr<ContentReader> MakeDynamicContentReader(ConsumerRegistry& registry,
                                                        std::unique_ptr<ObjectPattern> pattern,
                                                        std::shared_ptr<Por::Mask> mask) {
  std::unique_ptr<ContentReader> reader = std::make_unique<DynamicContentReader>(registry, std::move(pattern));
  if (!mask) return reader;
  return std::make_unique<MaskedContentReader>(std::move(reader), std::move(mask));
}

}  // namespace Dml
