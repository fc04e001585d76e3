#include "binding/builtin_interfaces.h"

#include <initializer_list>

#include "binding/connector.h"
#include "common/line_tag.h"

namespace Binding {

namespace {

constexpr uint32_t kFileTag = Common::FileTag("binding/builtin_interfaces.cpp");

struct BuiltinList {
  uint8_t code;
  std::initializer_list<uint32_t> ids;
};

// 198, the service-calls manager, is in every list.
const BuiltinList kLists[] = {
    {33, {198, 132, 157, 179, 143, 130, 182, 205, 177, 131, 145, 164, 171, 160, 176, 153, 161, 146, 154}},
    {34, {198, 132, 178, 145, 143, 179, 144, 182, 205, 146, 161, 154, 206, 149}},
    {35, {198, 132, 178, 143, 144, 145, 162, 129, 179, 182, 192, 167, 205, 202, 161, 149, 163, 146, 189, 196, 154,
          200, 207, 212, 213, 206, 217, 187, 17}},
    {43, {198}},
    {46, {198}},
};

}  // namespace

Common::Error FillBuiltinInterfaceList(uint8_t code, std::vector<ServiceManagement::InterfaceInfo>& list) {
  for (const BuiltinList& builtin : kLists) {
    if (builtin.code != code) continue;
    list.clear();
    list.reserve(builtin.ids.size());
    for (uint32_t id : builtin.ids) list.push_back({id, 1, 1, 0});
    return Common::Error();
  }
  return Common::Error::Create(VELRUN_TAG(1), kErrorNoEndpoint);
}

}  // namespace Binding
