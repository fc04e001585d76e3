// Network::SessionImpl: the session behind Network::CreateSession (see session.h), with the
// operations its channels and its reader use.
#ifndef VELRUN_NETWORK_SESSION_IMPL_H_
#define VELRUN_NETWORK_SESSION_IMPL_H_

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/thread.h"
#include "network/channel.h"
#include "network/session.h"

namespace Network {

enum FrameType : uint16_t {
  kFrameSessionClose = 1,
  kFrameChannelOpen = 2,
  kFrameChannelAccept = 3,
  kFrameChannelShutdown = 4,
  kFrameChannelRemove = 5,
  kFrameChannelData = 6,
  kFrameSessionPing = 7,
};

constexpr uint32_t kFrameHeaderSize = 6;
constexpr uint32_t kControlBodyLimit = 256;

class SessionImpl : public Session, public std::enable_shared_from_this<SessionImpl> {
 public:
  SessionImpl(std::unique_ptr<StreamSocket> carrier, OnChannelCallback* acceptor,
              std::shared_ptr<StatusCallback> status, uint32_t parameter,
              std::unique_ptr<ChannelBufferAllocator> allocator);
  ~SessionImpl() override;

  // Session
  std::unique_ptr<ChannelProxy> OpenChannel(const void* data, uint32_t length, bool wait) override;
  void AddOnEmptyCallback(OnEmptyCallback* callback) override;
  void RemoveOnEmptyCallback(OnEmptyCallback* callback) override;
  void Interrupt() override;
  void Close() override;
  bool Ping() override;

  // Starts the reader and tells the status callback.
  void Start();

  // For the channels.
  bool IsClosed() const { return closed_.load(); }
  bool WriteFrame(uint16_t type, const void* data1, uint32_t length1, const void* data2 = nullptr,
                  uint32_t length2 = 0, const void* data3 = nullptr, uint32_t length3 = 0,
                  const void* data4 = nullptr, uint32_t length4 = 0);
  bool WriteData(uint32_t id, const void* data1, uint32_t length1, const void* data2, uint32_t length2,
                 const void* data3, uint32_t length3);
  bool WriteId(uint16_t type, uint32_t id);
  std::shared_ptr<ChannelBuffer> Allocate(uint32_t length) { return allocator_->Allocate(length); }
  // Erases the channel from both maps (the remote one when `peer_id` is not 0); runs the empty check.
  void Forget(uint32_t id, uint32_t peer_id);
  std::shared_ptr<StreamSocket> Carrier() const { return carrier_weak_.lock(); }

 private:
  struct Reader;
  friend struct Reader;
  static int32_t ReaderMain(void* argument);

  // Runs on the reader thread with a strong reference; false ends the session.
  bool HandleFrame(Reader* reader, uint16_t type, uint32_t length);
  bool HandleData(Reader* reader, uint32_t length);
  void HandleOpen(uint32_t opener, const uint8_t* data, size_t length);
  void HandleAccept(uint32_t acceptor, uint32_t opener);
  std::shared_ptr<Channel> FindRemote(uint32_t peer_id);
  // The reader's end: closes the session unless it was closed already.
  void EndByReader();
  void AbortAll();
  void RunEmptyCheck();
  // The next channel id, 0 when the ids are used up. Under state_lock_.
  uint32_t NextId();
  std::unique_ptr<ChannelProxy> NewChannel(uint32_t id);
  void JoinReader();

  std::unique_ptr<ChannelBufferAllocator> allocator_;
  std::shared_ptr<StreamSocket> carrier_;
  std::weak_ptr<StreamSocket> carrier_weak_;
  OnChannelCallback* const acceptor_;

  std::mutex state_lock_;
  std::atomic<bool> closed_{false};
  std::map<uint32_t, std::weak_ptr<Channel>> local_;
  std::map<uint32_t, std::weak_ptr<Channel>> remote_;
  uint32_t last_id_ = 0;

  std::mutex thread_lock_;
  Common::ThreadAccessorPtr reader_;
  std::shared_ptr<StatusCallback> status_;
  const uint32_t parameter_;
  bool reader_owns_thread_ = false;

  // Empty checks run one at a time; each callback is called only while it is still registered,
  // and RemoveOnEmptyCallback waits for its running call unless made from inside it.
  std::recursive_mutex empty_run_lock_;
  std::mutex callback_lock_;
  std::condition_variable callback_done_;
  std::vector<OnEmptyCallback*> on_empty_;
  OnEmptyCallback* running_callback_ = nullptr;  // under callback_lock_
  std::thread::id running_thread_;

  std::mutex write_lock_;
};

}  // namespace Network

#endif  // VELRUN_NETWORK_SESSION_IMPL_H_
