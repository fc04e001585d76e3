// Input files over bytes in memory: MemoryFile owns its block (decoded blobs are read through it);
// buf_ifile<char> reads a byte buffer that it copies or only references (the XML packet reader
// parses packet bytes through it). Reads at or after the end deliver nothing.
#ifndef VELRUN_SERIALIZATION_MEMORY_FILE_H_
#define VELRUN_SERIALIZATION_MEMORY_FILE_H_

#include <cstdint>
#include <cstring>
#include <vector>

#include "fs/file_object.h"

// Random-access input over a block of bytes; `owned` keeps a copy, else `data` must outlive the
// file. Positions may lie past the end; a negative position fails with 0x40005.
class byte_ifile : public ri_file {
 public:
  bool read(void* buffer, uint32_t size, uint32_t* got) override;
  uint64_t seek_set(int64_t position) override;
  uint64_t seek_cur(int64_t delta) override;
  uint64_t seek_end(int64_t delta) override;
  uint64_t size() override { return size_; }

 protected:
  byte_ifile() = default;
  void attach(const uint8_t* data, uint64_t size) {
    data_ = data;
    size_ = size;
  }

 private:
  uint64_t move_to(int64_t base, int64_t delta);

  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
};

// An input file that owns its block.
class MemoryFile : public byte_ifile {
 public:
  explicit MemoryFile(std::vector<uint8_t> block) : block_(std::move(block)) { attach(block_.data(), block_.size()); }
  MemoryFile(const void* data, size_t size)
      : block_(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size) {
    attach(block_.data(), block_.size());
  }

 private:
  std::vector<uint8_t> block_;
};

template <typename Char>
class buf_ifile : public byte_ifile {
  static_assert(sizeof(Char) == 1, "buf_ifile reads bytes");

 public:
  // With `copy` false, `data` must outlive the file.
  buf_ifile(const Char* data, size_t size, bool copy) {
    if (copy) {
      copy_.assign(reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + size);
      attach(copy_.data(), copy_.size());
    } else {
      attach(reinterpret_cast<const uint8_t*>(data), size);
    }
  }

 private:
  std::vector<uint8_t> copy_;
};

#endif  // VELRUN_SERIALIZATION_MEMORY_FILE_H_
