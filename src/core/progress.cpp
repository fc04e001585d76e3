#include "core/progress.h"

#include <cstring>
#include <ctime>

namespace Core {

Progress::Progress() { Stamp(); }

void Progress::Stamp() { timestamp_ = static_cast<int64_t>(std::time(nullptr)); }

void Progress::SetTotal(uint32_t total) {
  total_ = total;
  Stamp();
}

void Progress::SetCurrent(uint32_t current) {
  current_ = current;
  Stamp();
}

void Progress::SetMessage(const Common::WString& message) {
  message_ = message;
  Stamp();
}

void Progress::SetApplicationData(const void* data, uint32_t size) {
  application_data_.resize(size);
  if (size != 0 && data != nullptr) std::memcpy(application_data_.data(), data, size);
  Stamp();
}

}  // namespace Core
