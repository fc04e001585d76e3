#include "connectivity/packet_processor.h"

#include <utility>

namespace Connectivity {

PacketProcessor::PacketProcessor(Common::DeferredReleaseService& service) : service_(service) {}

PacketProcessor::~PacketProcessor() = default;

Common::ThreadAccessorPtr PacketProcessor::TakeThreadAccessor() {
  Common::CriticalSection::ScopedLock hold(&start_lock_);
  return std::move(reader_thread_);
}

void PacketProcessor::ReleaseWhenFinished(std::shared_ptr<PacketProcessor> processor) {
  if (processor == nullptr) return;
  Common::DeferredReleaseService& service = processor->service_;
  service.ReleaseWhenFinished(std::move(processor));
}

void PacketProcessor::StartReaderThread() {
  Common::CriticalSection::ScopedLock hold(&start_lock_);
  if (reader_started_) return;
  reader_thread_ = service_.StartThread(ReaderThread, this, Common::kPriorityNormal);
  reader_started_ = true;
}

int32_t PacketProcessor::ReaderThread(void* raw) {
  static_cast<PacketProcessor*>(raw)->ReaderLoop();
  return 0;
}

}  // namespace Connectivity
