// The calling thread's last-error value, as the stand-ins of the Win32 calls report it.
#ifndef VELRUN_WINDOWS_LAST_ERROR_H_
#define VELRUN_WINDOWS_LAST_ERROR_H_

#include <cstdint>

namespace Windows {

uint32_t GetLastError();
void SetLastError(uint32_t code);

// Keeps the last-error value of a failure across the clean-up that follows it.
class LastErrorKeeper {
 public:
  LastErrorKeeper() : code_(GetLastError()) {}
  ~LastErrorKeeper() { SetLastError(code_); }
  LastErrorKeeper(const LastErrorKeeper&) = delete;
  LastErrorKeeper& operator=(const LastErrorKeeper&) = delete;

 private:
  uint32_t code_;
};

}  // namespace Windows

#endif  // VELRUN_WINDOWS_LAST_ERROR_H_
