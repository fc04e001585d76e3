// Raises a chained error with fields, and prints its text and binary forms.
#include <cstdio>
#include <string>

#include "common/error.h"
#include "common/message_catalogue.h"
#include "common/text.h"

namespace {
constexpr uint32_t kFileTag = Common::FileTag("examples/error_example.cpp");

const Common::ErrorFieldsKind kOpenErrors{{"function", Common::ErrorFieldType::kAnsi},
                                          {"path", Common::ErrorFieldType::kWide},
                                          {"attempts", Common::ErrorFieldType::kNumber}};

Common::Error OpenSettings(const Common::WString& path) {
  Common::Error error = Common::Error::CreateWithFields(VELRUN_TAG(1), 0x00040002, u"Cannot open the settings file.\nIt may be locked.",
                                                        kOpenErrors, {"open", path, 3});
  error.AddWin32Cause(5);  // access denied
  return error;
}
}  // namespace

int main() {
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE)) {
    std::fprintf(stderr, "cannot load the message catalogue\n");
    return 1;
  }
  Common::Error error = OpenSettings(u"/etc/velrun/settings.xml");
  std::printf("%s\n\n", Common::ToUtf8(Common::Error::ToText(error)).c_str());

  std::vector<uint8_t> bytes = Common::Error::Serialize(error);
  std::printf("binary form (%zu bytes):", bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) std::printf("%s%02x", i % 24 == 0 ? "\n  " : " ", bytes[i]);
  Common::Error back = Common::Error::Deserialize(bytes.data(), bytes.size());
  std::printf("\n\nread back, %s:\n%s\n", Common::Error::Serialize(back) == bytes ? "byte for byte the same" : "DIFFERENT",
              Common::ToUtf8(Common::Error::ToText(back)).c_str());
  return 0;
}
