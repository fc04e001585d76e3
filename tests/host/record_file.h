// The host's record file (--record): lines appended by its services, kept open between lines. Each
// line reaches the file in one write, so a reader sees whole lines at once; a file that a test
// removed, replaced or emptied meanwhile is followed (the next line goes to the file now at the
// path, after what it holds).
#ifndef VELRUN_TESTS_HOST_RECORD_FILE_H_
#define VELRUN_TESTS_HOST_RECORD_FILE_H_

#include <sys/types.h>

#include <mutex>
#include <utility>
#include <string>

namespace velrun_test_host {

class RecordFile {
 public:
  // An empty path records nothing.
  explicit RecordFile(std::string path) : path_(std::move(path)) {}
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  const std::string& Path() const { return path_; }
  // Appends `line` and a line end; a file that cannot be written loses the line.
  void Append(const std::string& line);

 private:
  // Whether the open file is still the one at the path.
  bool StillThere() const;

  const std::string path_;
  std::mutex mutex_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace velrun_test_host

#endif  // VELRUN_TESTS_HOST_RECORD_FILE_H_
