// Core::Progress: the progress record a remote job reports to the client that started it. Every
// setter but SetTimestamp also stamps the record with the current time, in whole seconds since
// 1970-01-01 UTC. A plain value: one record is filled by one thread.
#ifndef VELRUN_CORE_PROGRESS_H_
#define VELRUN_CORE_PROGRESS_H_

#include <cstdint>
#include <vector>

#include "common/types.h"

namespace Core {

class Progress {
 public:
  // Total and current 0, no message, no data, stamped now.
  Progress();

  uint32_t GetTotal() const { return total_; }
  uint32_t GetCurrent() const { return current_; }
  const Common::WString& GetMessage() const { return message_; }
  const std::vector<uint8_t>& GetApplicationData() const { return application_data_; }
  int64_t GetTimestamp() const { return timestamp_; }

  void SetTotal(uint32_t total);
  void SetCurrent(uint32_t current);
  void SetMessage(const Common::WString& message);
  // The data becomes exactly the `size` bytes at `data`.
  void SetApplicationData(const void* data, uint32_t size);
  // Stores the time stamp as given (the sender's, for a record read from a peer).
  void SetTimestamp(int64_t timestamp) { timestamp_ = timestamp; }

 private:
  void Stamp();

  uint32_t total_ = 0;
  uint32_t current_ = 0;
  Common::WString message_;
  std::vector<uint8_t> application_data_;
  int64_t timestamp_ = 0;
};

}  // namespace Core

#endif  // VELRUN_CORE_PROGRESS_H_
