// Local pipes between processes of this computer: the client connect, the listener that accepts
// clients on a thread of its own, and the name rule.
//
// A pipe "\\.\pipe\NAME" (the prefix is added to a name without it) is the Unix socket
// $VELRUN_PIPE_DIR/NAME; the folder (default $XDG_RUNTIME_DIR/velrun, else /tmp/velrun-UID) is
// made with mode 0700 when missing. A new client writes its hello word (a u32; the connectors send
// 2) and the listener hands the clients that sent 2 to its handler. A client writes nothing, its
// hello included, unless the pipe's folder is owned by this user or root and not writable by others,
// and the serving process runs as this user or root.
#ifndef VELRUN_NETWORK_PIPE_LISTENER_H_
#define VELRUN_NETWORK_PIPE_LISTENER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "network/pipe.h"

namespace Network {

constexpr char kPipePrefix[] = "\\\\.\\pipe\\";
constexpr char kPipeDirSetting[] = "VELRUN_PIPE_DIR";
// Milliseconds the listener waits for a new client's hello word (default 5000).
constexpr char kPipeHelloWaitSetting[] = "VELRUN_PIPE_HELLO_WAIT_MS";
// The hello word of the connectors.
constexpr uint32_t kPipeHello = 2;

// The name with the prefix.
std::string FullPipeName(const std::string& name);
// The socket path of a pipe name. Throws Common::Error 0x00030002 for a name that is not one plain
// file name, or a path too long for a socket.
std::string PipePath(const std::string& name);
// The pipe folder, made (mode 0700) when missing.
std::string PipeDirectory();

// Connects to the pipe and writes `hello`. Throws Common::Error 0x00030002 with the system error as
// cause (ERROR_ACCESS_DENIED when the folder or the serving process fails the checks above).
std::unique_ptr<Pipe> ConnectPipe(const std::string& name, uint32_t hello);

class PipeHandler {
 public:
  virtual ~PipeHandler() = default;
  // A client that sent the hello word 2; the server end is the handler's from now on. Runs on the
  // listener's thread.
  virtual void OnConnected(std::unique_ptr<Pipe> pipe) = 0;
  // Accepting failed for good; the listener has stopped.
  virtual void OnError(const Common::Error& error) = 0;
  // Never called by the listener.
  virtual void OnNotify() {}
};

// Accepts clients one at a time: the next client is taken once the server end of the previous
// one is closed or destroyed. Start and Stop come from one thread at a time.
class PipeListener {
 public:
  virtual ~PipeListener() = default;
  virtual void Start() = 0;
  // Ends accepting and waits for the listener's thread.
  virtual void Stop() = 0;
};

// Creates the listener (not yet started). `handler` must outlive it. Throws Common::Error
// 0x00030002: with ERROR_ACCESS_DENIED when a live process serves the name, or the system error.
std::unique_ptr<PipeListener> CreatePipeListener(const std::string& name, PipeHandler* handler);

}  // namespace Network

#endif  // VELRUN_NETWORK_PIPE_LISTENER_H_
