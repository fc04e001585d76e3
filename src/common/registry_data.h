// The data of one registry value as the system reads and writes it.
#ifndef VELRUN_COMMON_REGISTRY_DATA_H_
#define VELRUN_COMMON_REGISTRY_DATA_H_

#include <cstdint>
#include <variant>
#include <vector>

#include "common/types.h"

namespace PyBind {

// Alternatives by index: 0 text (REG_SZ, REG_EXPAND_SZ), 1 list of texts (REG_MULTI_SZ), 2 32-bit
// (REG_DWORD), 3 64-bit (REG_QWORD), 4 bytes (every other type; written as REG_BINARY).
using RegistryData = std::variant<Common::WString, std::vector<Common::WString>, uint32_t, uint64_t,
                                  std::vector<uint8_t>>;

enum RegistryDataIndex : size_t {
  kRegistryString = 0,
  kRegistryMultiString = 1,
  kRegistryDword = 2,
  kRegistryQword = 3,
  kRegistryBinary = 4,
};

}  // namespace PyBind

#endif  // VELRUN_COMMON_REGISTRY_DATA_H_
