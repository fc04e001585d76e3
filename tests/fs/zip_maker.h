// Builds zip archives byte by byte for the tests (stored and deflated entries, faults on request).
#ifndef VELRUN_TESTS_FS_ZIP_MAKER_H_
#define VELRUN_TESTS_FS_ZIP_MAKER_H_

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test {

struct Entry {
  std::string name;
  std::string data;
  uint16_t method = 8;  // 0 stored, 8 deflate, others written as stored bytes
  uint16_t flags = 0;
  bool zero_local_sizes = false;
  bool wrong_crc = false;
};

inline void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8 & 0xFF));
}
inline void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

inline std::string RawDeflate(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A zip archive of `entries` after `prefix` bytes, with an end-record comment.
inline std::string MakeZip(const std::vector<Entry>& entries, const std::string& prefix = "",
                    const std::string& comment = "") {
  std::string body, central;
  for (const Entry& e : entries) {
    const std::string stored = e.method == 8 ? RawDeflate(e.data) : e.data;
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                               static_cast<uInt>(e.data.size())));
    if (e.wrong_crc) crc ^= 1;
    const uint32_t local_offset = static_cast<uint32_t>(body.size());
    Put32(body, 0x04034B50);
    Put16(body, 20);
    Put16(body, e.flags);
    Put16(body, e.method);
    Put32(body, 0);
    Put32(body, e.zero_local_sizes ? 0 : crc);
    Put32(body, e.zero_local_sizes ? 0 : static_cast<uint32_t>(stored.size()));
    Put32(body, e.zero_local_sizes ? 0 : static_cast<uint32_t>(e.data.size()));
    Put16(body, static_cast<uint32_t>(e.name.size()));
    Put16(body, 0);
    body += e.name + stored;
    Put32(central, 0x02014B50);
    Put16(central, 20);
    Put16(central, 20);
    Put16(central, e.flags);
    Put16(central, e.method);
    Put32(central, 0);
    Put32(central, crc);
    Put32(central, static_cast<uint32_t>(stored.size()));
    Put32(central, static_cast<uint32_t>(e.data.size()));
    Put16(central, static_cast<uint32_t>(e.name.size()));
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, 0);
    Put32(central, local_offset);
    central += e.name;
  }
  std::string out = prefix + body + central;
  Put32(out, 0x06054B50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put32(out, static_cast<uint32_t>(central.size()));
  Put32(out, static_cast<uint32_t>(body.size()));
  Put16(out, static_cast<uint32_t>(comment.size()));
  return out + comment;
}

}  // namespace test

#endif  // VELRUN_TESTS_FS_ZIP_MAKER_H_
