#include "binding/binder.h"

#include <limits>

namespace Binding {

bool SplitComputerPort(std::string& computer_name, uint32_t& port) {
  const size_t colon = computer_name.find(':');
  if (colon == std::string::npos) return false;
  size_t i = colon + 1;
  while (i < computer_name.size() && (computer_name[i] == ' ' || (computer_name[i] >= '\t' && computer_name[i] <= '\r')))
    ++i;
  if (i == computer_name.size()) return false;
  uint32_t number = 0;
  for (; i < computer_name.size(); ++i) {
    const char c = computer_name[i];
    if (c < '0' || c > '9') return false;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // A number the port field cannot hold is no port (cutting it would connect elsewhere).
    if (number > (std::numeric_limits<uint32_t>::max() - digit) / 10) return false;
    number = number * 10 + digit;
  }
  if (number == 0) return false;
  computer_name.resize(colon);
  port = number;
  return true;
}

}  // namespace Binding
