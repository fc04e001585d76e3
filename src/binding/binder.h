// The binder's handling of connection targets: a computer name may carry the port after a colon
// ("host:9000").
#ifndef VELRUN_BINDING_BINDER_H_
#define VELRUN_BINDING_BINDER_H_

#include <cstdint>
#include <string>

namespace Binding {

// Moves a port written after the computer name into `port`: when everything after the first ":" of
// `computer_name` is a decimal number (leading blanks allowed, nothing after the digits) from 1 to
// 4294967295, the name keeps the text before the ":", `port` takes the number and the result is
// true. Otherwise both stay as they are: "host:", "host:0", "host:90ab" and IPv6 literals such as
// "fd00:1234::1" or "::1".
bool SplitComputerPort(std::string& computer_name, uint32_t& port);

}  // namespace Binding

#endif  // VELRUN_BINDING_BINDER_H_
