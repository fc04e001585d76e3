// Fuzzes the zip archive reader: any input is an archive or refused; every entry of an archive is
// found by name and read to its end (a bad length or CRC ends a read with an error, never outside
// the input).
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "common/message_catalogue.h"
#include "fs/zip_file.h"
#include "serialization/memory_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  buf_ifile<char> input(reinterpret_cast<const char*>(data), size, false);
  zip_file archive(&input);
  if (archive.failed()) return 0;
  std::unique_ptr<i_dir::iterator> it(archive.list());
  for (int n = 0; it && it->ok() && n < 64; ++n, it->next()) {
    const Common::WChar* name = it->name();
    std::unique_ptr<si_file> file(archive.open_file_entry(it.get(), false));
    if (name != nullptr) std::unique_ptr<i_dir::iterator>(archive.find(name));
    if (!file) continue;
    char buffer[4096];
    uint32_t got = 0;
    for (int reads = 0; reads < 256 && file->read(buffer, sizeof buffer, &got) && got != 0; ++reads) {
    }
  }
  return 0;
}
