#include "network/pipe_listener.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "common/message_catalogue.h"
#include "common/system_messages.h"
#include "common/token_replacer.h"
#include "common/thread.h"
#include "common/trace.h"
#include "common/wait_setting.h"
#include "network/io_wait.h"
#include "network/network_error.h"
#include "network/opening.h"
#include "network/pipe_impl.h"
#include "network/wire.h"

namespace Network {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("network/pipe_listener.cpp");
constexpr uint32_t kDefaultHelloWait = 5000;

Common::Error PipeError(Common::LineTag tag, uint32_t win32) {
  Common::Error error = Common::Error::Create(tag, kErrorNetwork);
  error.AddWin32CauseAt(tag, win32);
  return error;
}

// A failed client connect: 0x00030002 naming the socket path, over the system error.
Common::Error ConnectError(Common::LineTag tag, uint32_t win32, const std::string& path) {
  Common::Error error = Common::Error::CreateWithText(
      tag, kErrorNetwork,
      Core::FormatTokens(Common::MessageCatalogue::Wide(Common::Msg::NetworkPipeConnectFailed), path));
  error.AddWin32CauseAt(tag, win32);
  return error;
}

uint32_t HelloWaitMilliseconds() { return Common::ReadBoundWaitSetting(kPipeHelloWaitSetting, kDefaultHelloWait); }

bool MakeAddress(const std::string& path, sockaddr_un* address) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof(address->sun_path)) return false;
  path.copy(address->sun_path, path.size());
  return true;
}

// Held from the moment a client is accepted until its server end is closed or destroyed.
class ClientSlot {
 public:
  // Waits until the slot is free and takes it; false when `stop` was set meanwhile.
  bool Acquire(const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> hold(mutex_);
    free_.wait(hold, [&] { return !busy_ || stop.load(); });
    if (stop.load()) return false;
    busy_ = true;
    return true;
  }
  void Release() {
    std::lock_guard<std::mutex> hold(mutex_);
    busy_ = false;
    free_.notify_all();
  }
  void Wake() {
    std::lock_guard<std::mutex> hold(mutex_);
    free_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  bool busy_ = false;
};

// What a client's opening may take of the listener in all, from its accept to the end of its
// opening: a quarter of the open wait, so that a client waits within its own open wait behind three
// that connect and stop.
std::chrono::milliseconds ServerOpeningBound() {
  return std::chrono::milliseconds(std::min<uint32_t>(OpenWaitMilliseconds(), INT32_MAX) / 4);
}

// A server end that frees the listener's slot when it is closed or destroyed. Until its opening
// ends, its waits end at `end`, and one that runs out disconnects the client: a client that stops
// half-way cannot hold a pipe that serves one client at a time.
class ServerPipeImpl : public PipeImpl {
 public:
  ServerPipeImpl(int fd, std::shared_ptr<ClientSlot> slot, std::chrono::steady_clock::time_point end)
      : PipeImpl(fd, kServerPipeEnd), slot_(std::move(slot)) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    SetOpenWait(static_cast<int32_t>(std::max<int64_t>(left, 0)));
  }
  ~ServerPipeImpl() override { ReleaseSlot(); }
  void Close() override {
    PipeImpl::Close();
    ReleaseSlot();
  }

 protected:
  void OnOpenWaitExpired() override { Close(); }

 private:
  void ReleaseSlot() {
    if (!released_.exchange(true)) slot_->Release();
  }

  std::shared_ptr<ClientSlot> slot_;
  std::atomic<bool> released_{false};
};

class PipeListenerImpl : public PipeListener {
 public:
  PipeListenerImpl(const std::string& name, PipeHandler* handler);
  ~PipeListenerImpl() override;

  void Start() override;
  void Stop() override;

 private:
  static int32_t AcceptMain(void* argument);
  void AcceptLoop();
  // Reads the client's hello word, waiting at most the setting's time and until `end`; false on
  // silence, an early end or Stop.
  bool ReadHello(int fd, uint32_t* hello, std::chrono::steady_clock::time_point end);

  const std::string path_;
  PipeHandler* const handler_;
  int lock_ = -1;
  int listener_ = -1;
  int stop_fd_;
  std::atomic<bool> stop_{false};
  std::shared_ptr<ClientSlot> slot_ = std::make_shared<ClientSlot>();
  std::unique_ptr<Common::Thread> thread_;
};

PipeListenerImpl::PipeListenerImpl(const std::string& name, PipeHandler* handler)
    : path_(PipePath(name)), handler_(handler), stop_fd_(CreateInterruptDescriptor()) {
  auto fail = [this](Common::LineTag tag, uint32_t win32) {
    if (listener_ != -1) ::close(listener_);
    if (lock_ != -1) ::close(lock_);
    if (stop_fd_ != -1) ::close(stop_fd_);
    return PipeError(tag, win32);
  };
  if (stop_fd_ == -1) throw fail(VELRUN_TAG(1), Common::Win32FromErrno(errno));
  // The lock file tells a live listener from a socket file left by a process that ended. A
  // listener that stops removes it while it still holds the lock: a lock taken on a file that has
  // left the path meanwhile is no lock, and the start begins again.
  const std::string lock_path = path_ + ".lock";
  for (;;) {
    lock_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_ == -1) throw fail(VELRUN_TAG(2), Common::Win32FromErrno(errno));
    if (::flock(lock_, LOCK_EX | LOCK_NB) != 0)
      throw fail(VELRUN_TAG(3), errno == EWOULDBLOCK ? Common::Win32::kAccessDenied : Common::Win32FromErrno(errno));
    struct stat held;
    struct stat named;
    if (::fstat(lock_, &held) == 0 && ::lstat(lock_path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      break;
    ::close(lock_);
    lock_ = -1;
  }
  ::unlink(path_.c_str());
  sockaddr_un address;
  MakeAddress(path_, &address);
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ == -1 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener_, 64) != 0)
    throw fail(VELRUN_TAG(13), Common::Win32FromErrno(errno));
}

PipeListenerImpl::~PipeListenerImpl() {
  if (thread_ != nullptr) Stop();
  if (listener_ != -1) {
    ::unlink(path_.c_str());
    ::close(listener_);
  }
  if (lock_ != -1) {
    ::unlink((path_ + ".lock").c_str());
    ::close(lock_);
  }
  if (stop_fd_ != -1) ::close(stop_fd_);
}

void PipeListenerImpl::Start() {
  if (thread_ != nullptr) thread_->Wait();
  uint64_t drained;
  while (::read(stop_fd_, &drained, sizeof(drained)) > 0) {
  }
  stop_.store(false);
  thread_.reset(new Common::Thread(&PipeListenerImpl::AcceptMain, this));
}

void PipeListenerImpl::Stop() {
  stop_.store(true);
  SignalInterruptDescriptor(stop_fd_);
  slot_->Wake();
  if (thread_ != nullptr) thread_->Wait();
}

int32_t PipeListenerImpl::AcceptMain(void* argument) {
  static_cast<PipeListenerImpl*>(argument)->AcceptLoop();
  return 0;
}

bool PipeListenerImpl::ReadHello(int fd, uint32_t* hello, std::chrono::steady_clock::time_point end) {
  uint8_t word[4];
  size_t got = 0;
  end = std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(HelloWaitMilliseconds()));
  while (got < sizeof(word)) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    if (WaitForDescriptor(fd, POLLIN, stop_fd_, static_cast<int>(std::min<int64_t>(left, INT32_MAX))) !=
        WaitResult::kReady)
      return false;
    const ssize_t n = ::recv(fd, word + got, sizeof(word) - got, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  *hello = LoadLE32(word);
  return true;
}

void PipeListenerImpl::AcceptLoop() {
  while (!stop_.load()) {
    if (!slot_->Acquire(stop_)) break;
    const WaitResult waited = WaitForDescriptor(listener_, POLLIN, stop_fd_, -1);
    if (waited != WaitResult::kReady) {
      if (waited == WaitResult::kFailed) handler_->OnError(ErrnoError(VELRUN_TAG(4), errno));
      stop_.store(true);
      slot_->Release();
      break;
    }
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client == -1) {
      TraceErrno(VELRUN_TAG(5), errno);
      slot_->Release();
      continue;
    }
    const auto end = std::chrono::steady_clock::now() + ServerOpeningBound();
    uint32_t hello = 0;
    if (!ReadHello(client, &hello, end)) {
      ::close(client);
      slot_->Release();
      continue;
    }
    std::unique_ptr<Pipe> pipe;
    try {
      pipe.reset(new ServerPipeImpl(client, slot_, end));
    } catch (const Common::Error& error) {
      Common::TraceError(1, error);
      slot_->Release();
      continue;
    }
    // Any other hello word: the server end goes, which disconnects the client and frees the slot.
    if (hello == kPipeHello) handler_->OnConnected(std::move(pipe));
  }
}

}  // namespace

std::string FullPipeName(const std::string& name) {
  return name.compare(0, sizeof(kPipePrefix) - 1, kPipePrefix) == 0 ? name : kPipePrefix + name;
}

std::string PipeDirectory() {
  const char* setting = std::getenv(kPipeDirSetting);
  std::string directory;
  if (setting != nullptr && *setting != '\0') {
    directory = setting;
  } else {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    directory = runtime != nullptr && *runtime != '\0' ? std::string(runtime) + "/velrun"
                                                       : "/tmp/velrun-" + std::to_string(::getuid());
  }
  ::mkdir(directory.c_str(), 0700);
  return directory;
}

std::string PipePath(const std::string& name) {
  const std::string bare = FullPipeName(name).substr(sizeof(kPipePrefix) - 1);
  if (bare.empty() || bare == "." || bare == ".." || bare.find('/') != std::string::npos ||
      bare.find('\0') != std::string::npos)
    throw PipeError(VELRUN_TAG(6), Common::Win32::kInvalidName);
  const std::string path = PipeDirectory() + "/" + bare;
  sockaddr_un address;
  // Room for the lock file's name too.
  if (!MakeAddress(path + ".lock", &address)) throw PipeError(VELRUN_TAG(7), Common::Win32::kFilenameTooLong);
  return path;
}

std::unique_ptr<Pipe> ConnectPipe(const std::string& name, uint32_t hello) {
  const std::string path = PipePath(name);
  // A socket planted in a folder others may change would receive requests carrying credentials.
  const std::string directory = path.substr(0, path.rfind('/'));
  struct stat folder;
  if (::stat(directory.c_str(), &folder) != 0) throw ConnectError(VELRUN_TAG(8), Common::Win32FromErrno(errno), path);
  if (!S_ISDIR(folder.st_mode) || (folder.st_uid != ::getuid() && folder.st_uid != 0) ||
      (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    throw ConnectError(VELRUN_TAG(9), Common::Win32::kAccessDenied, path);
  sockaddr_un address;
  MakeAddress(path, &address);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd == -1) throw ConnectError(VELRUN_TAG(10), Common::Win32FromErrno(errno), path);
  int connected;
  do {
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) {
    const int err = errno;
    ::close(fd);
    throw ConnectError(VELRUN_TAG(11), Common::Win32FromErrno(err == ECONNREFUSED ? ENOENT : err), path);
  }
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || (peer.uid != ::getuid() && peer.uid != 0)) {
    ::close(fd);
    throw ConnectError(VELRUN_TAG(12), Common::Win32::kAccessDenied, path);
  }
  std::unique_ptr<Pipe> pipe(new PipeImpl(fd, kClientPipeEnd));
  uint8_t word[4];
  StoreLE32(word, hello);
  pipe->Write(word, sizeof(word));
  return pipe;
}

std::unique_ptr<PipeListener> CreatePipeListener(const std::string& name, PipeHandler* handler) {
  return std::unique_ptr<PipeListener>(new PipeListenerImpl(name, handler));
}

}  // namespace Network
