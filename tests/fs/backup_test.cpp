#include "fs/backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/system_messages.h"
#include "common/text.h"
#include "fs/control_requests.h"
#include "fs/file_errors.h"
#include "fs/winnt_dir.h"
#include "support/child_test.h"
#include "temp_dir.h"

namespace {

using Common::WString;
template <typename T>
using Ptr = std::unique_ptr<T>;
using Records = std::vector<std::pair<int, std::string>>;

std::string Text(const Common::Error& e) { return Common::ToUtf8(Common::Error::ToText(e)); }

uint32_t U32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}
uint64_t U64(const std::string& s, size_t at) { return U32(s, at) | static_cast<uint64_t>(U32(s, at + 4)) << 32; }

struct Stream {
  uint32_t id;
  std::string name;  // UTF-8
  std::string data;
};

// The stream records of a kind-2 record.
std::vector<Stream> Streams(const std::string& record) {
  std::vector<Stream> out;
  for (size_t at = 0; at + 20 <= record.size();) {
    const uint32_t id = U32(record, at);
    const uint64_t size = U64(record, at + 8);
    const uint32_t name_size = U32(record, at + 16);
    at += 20;
    WString name;
    for (uint32_t i = 0; i < name_size; i += 2)
      name.push_back(static_cast<char16_t>(static_cast<uint8_t>(record[at + i]) | static_cast<uint8_t>(record[at + i + 1]) << 8));
    at += name_size;
    out.push_back(Stream{id, Common::ToUtf8(name), record.substr(at, size)});
    at += size;
  }
  return out;
}

// Sinks that keep every record; one of them may fail once at a chosen chunk.
class Sinks : public backup_sink_factory {
 public:
  class Sink : public file_backup_stream {
   public:
    Sink(Sinks* owner, size_t index) : owner_(owner), index_(index) {}
    void consume(raw_data* chunk) override {
      Ptr<raw_data> owned(chunk);
      TakeError();  // a sink that failed once works again
      if (owner_->fail_at_ != 0 && ++owner_->chunks_ == owner_->fail_at_) {
        fail(fs_error::make(1, fs_error::kDiskFull));
        return;
      }
      owner_->records[index_].second.append(reinterpret_cast<char*>(chunk->buffer.get()) + chunk->offset, chunk->size);
    }

   private:
    Sinks* owner_;
    size_t index_;
  };

  file_backup_stream* create_sink(int kind) override {
    records.emplace_back(kind, std::string());
    return new Sink(this, records.size() - 1);
  }
  std::vector<int> kinds() const {
    std::vector<int> k;
    for (const auto& r : records) k.push_back(r.first);
    return k;
  }
  std::string record(int kind) const {
    for (const auto& r : records)
      if (r.first == kind) return r.second;
    return "(none)";
  }

  Records records;
  uint32_t fail_at_ = 0;  // the chunk (counted over all sinks) that fails once
  uint32_t chunks_ = 0;
};

class Progress : public backup_progress {
 public:
  explicit Progress(int answer) : answer_(answer) {}
  void progress(uint64_t total) override { last_ = total; }
  bool cancelled() override { return cancel_; }
  bool cancel_ = false;
  int decide(const Common::Error& error, const Common::WChar*) override {
    ++decisions;
    asked.push_back(error.GetCode());
    if (on_decide) on_decide();
    return answer_;
  }

  int decisions = 0;
  std::vector<uint32_t> asked;
  std::function<void()> on_decide;

 private:
  int answer_;
  uint64_t last_ = 0;
};

// A record of a restore source.
class MemoryFile : public i_file {
 public:
  explicit MemoryFile(std::string bytes) : bytes_(std::move(bytes)) {}
  bool read(void* buffer, uint32_t size, uint32_t* got) override {
    *got = static_cast<uint32_t>(std::min<size_t>(size, bytes_.size() - at_));
    std::memcpy(buffer, bytes_.data() + at_, *got);
    at_ += *got;
    return ok();
  }

 private:
  std::string bytes_;
  size_t at_ = 0;
};

class Source : public backup_source {
 public:
  explicit Source(Records records) : records_(std::move(records)) {}
  i_file* next_stream(int* kind) override {
    if (next_ == records_.size()) return nullptr;
    *kind = records_[next_].first;
    return new MemoryFile(records_[next_++].second);
  }

 private:
  Records records_;
  size_t next_ = 0;
};

bool SetXattr(const std::string& path, const char* name, const std::string& value) {
  return ::setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

std::string GetXattr(const std::string& path, const char* name) {
  char buffer[256];
  const ssize_t n = ::getxattr(path.c_str(), name, buffer, sizeof buffer);
  return n < 0 ? "(none)" : std::string(buffer, static_cast<size_t>(n));
}

void SetWriteTime(const std::string& path, time_t seconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

struct stat Stat(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

// The calling thread's effective capabilities.
uint64_t Effective() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  ::syscall(SYS_capget, &header, data);
  return data[0].effective | static_cast<uint64_t>(data[1].effective) << 32;
}

// Removes capabilities from the calling thread: from the effective set, or from both sets.
bool DropCapabilities(std::initializer_list<int> caps, bool permitted_too) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (const int c : caps) {
    data[c / 32].effective &= ~(1u << (c % 32));
    if (permitted_too) data[c / 32].permitted &= ~(1u << (c % 32));
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

bool HoldsCapability(int c) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  return ::syscall(SYS_capget, &header, data) == 0 && (data[c / 32].permitted >> (c % 32) & 1) != 0;
}

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    dir_.reset(new winnt_dir(temp_.wpath()));
  }

  Common::Error Backup(const std::string& name, Sinks* sinks, backup_progress* progress = nullptr, uint32_t flags = 0) {
    const WString wide = Common::FromUtf8(name);
    bkup_request r{};
    r.code = control_bkup;
    r.name = wide.c_str();
    r.sinks = sinks;
    r.progress = progress;
    r.flags = flags;
    dir_->control(&r);
    return dir_->TakeError();
  }

  // A name "out/x" restores "x" in the folder "out".
  Common::Error Restore(const std::string& name, const Records& records, backup_progress* progress = nullptr,
                        uint32_t flags = 0) {
    Source source(records);
    const size_t slash = name.rfind('/');
    std::unique_ptr<winnt_dir> folder;
    if (slash != std::string::npos) folder.reset(new winnt_dir(temp_.wpath() + Common::FromUtf8(name.substr(0, slash + 1))));
    winnt_dir* dir = folder ? folder.get() : dir_.get();
    const WString wide = Common::FromUtf8(name.substr(slash + 1));
    rstr_request r{};
    r.code = control_rstr;
    r.name = wide.c_str();
    r.source = &source;
    r.progress = progress;
    r.flags = flags;
    dir->control(&r);
    return dir->TakeError();
  }

  // A file with a hole between two data blocks, a mode, a write time and (where the file system
  // takes them) an extended attribute; false when there is no attribute.
  bool MakeRichFile(const std::string& name) {
    const std::string path = temp_.at(name);
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, "head", 4, 0), 4);
    EXPECT_EQ(::pwrite(fd, "tail", 4, 1 << 20), 4);
    ::close(fd);
    ::chmod(path.c_str(), 0640);
    const bool xattr = SetXattr(path, "user.note", "hello");
    SetWriteTime(path, 1577836800);  // 2020-01-01
    return xattr;
  }

  TempDir temp_;
  Ptr<winnt_dir> dir_;
};

TEST_F(BackupTest, RecordsOfAFileInOrder) {
  const bool xattr = MakeRichFile("f");
  Sinks sinks;
  ASSERT_FALSE(Backup("f", &sinks)) << Text(Backup("f", &sinks));
  EXPECT_EQ(sinks.kinds(), (std::vector<int>{record_attributes, record_backup_stream, record_times}));
  EXPECT_EQ(U32(sinks.record(record_attributes), 0), file_attribute_normal);
  const std::string times = sinks.record(record_times);
  ASSERT_EQ(times.size(), 16u);
  EXPECT_EQ(U64(times, 0), 1577836800000u);

  const std::vector<Stream> streams = Streams(sinks.record(record_backup_stream));
  std::vector<uint32_t> ids;
  for (const Stream& s : streams) ids.push_back(s.id);
  std::vector<uint32_t> expected = {backup_security_data, backup_sparse_block, backup_sparse_block};
  if (xattr) expected.push_back(backup_alternate_data);
  EXPECT_EQ(ids, expected);
  ASSERT_GE(streams.size(), 3u);
  EXPECT_EQ(U64(streams[1].data, 0), 0u);
  EXPECT_EQ(streams[1].data.substr(8, 4), "head");
  EXPECT_EQ(U64(streams[2].data, 0), 1u << 20);
  EXPECT_EQ(streams[2].data.substr(8, 4), "tail");
  if (xattr) {
    EXPECT_EQ(streams[3].name, ":note:$DATA");
    EXPECT_EQ(streams[3].data, "hello");
  } else {
    std::cout << "[ SKIPPED  ] the file system refuses user extended attributes\n";
  }
}

TEST_F(BackupTest, FlagsChooseTheStreams) {
  MakeRichFile("f");
  Sinks no_data;
  ASSERT_FALSE(Backup("f", &no_data, nullptr, backup_no_data_streams));
  for (const Stream& s : Streams(no_data.record(record_backup_stream))) {
    EXPECT_NE(s.id, backup_data);
    EXPECT_NE(s.id, backup_sparse_block);
  }
  Sinks data_only;
  ASSERT_FALSE(Backup("f", &data_only, nullptr, backup_data_only | backup_no_security));
  EXPECT_EQ(data_only.kinds(), (std::vector<int>{record_attributes, record_backup_stream}));  // no times
  for (const Stream& s : Streams(data_only.record(record_backup_stream))) EXPECT_EQ(s.id, backup_sparse_block);

  // Following a link backs up its target.
  ASSERT_EQ(::symlink("f", temp_.at("link").c_str()), 0);
  Sinks followed;
  ASSERT_FALSE(Backup("link", &followed, nullptr, backup_follow_links | backup_no_security));
  EXPECT_EQ(followed.kinds(), (std::vector<int>{record_attributes, record_backup_stream, record_times}));
  EXPECT_EQ(U32(followed.record(record_attributes), 0), file_attribute_normal);
  EXPECT_EQ(U64(followed.record(record_times), 0), 1577836800000u);
  EXPECT_EQ(Streams(followed.record(record_backup_stream))[0].id, backup_sparse_block);
  Sinks link;
  ASSERT_FALSE(Backup("link", &link));
  EXPECT_EQ(U32(link.record(record_attributes), 0), file_attribute_reparse_point);
  EXPECT_EQ(Streams(link.record(record_backup_stream))[0].id, backup_reparse_data);

  // A directory asks for no sink at all in data-only mode.
  ::mkdir(temp_.at("d").c_str(), 0700);
  Sinks none;
  EXPECT_FALSE(Backup("d", &none, nullptr, backup_data_only));
  EXPECT_TRUE(none.records.empty());

  Sinks missing;
  const Common::Error error = Backup("missing", &missing);
  EXPECT_EQ(error.GetCode(), fs_error::kNotFound);
  EXPECT_STREQ(error.GetAnsiField("function"), "GetFileAttributesExW");
}

TEST_F(BackupTest, RestoreReproducesTheEntry) {
  const bool xattr = MakeRichFile("f");
  ::mkdir(temp_.at("out").c_str(), 0700);
  Sinks sinks;
  ASSERT_FALSE(Backup("f", &sinks));
  ASSERT_FALSE(Restore("out/f", sinks.records)) << Text(Restore("out/f", sinks.records));
  const std::string a = temp_.at("f"), b = temp_.at("out/f");
  EXPECT_EQ(temp_.read("out/f"), temp_.read("f"));
  EXPECT_EQ(Stat(b).st_size, 4 + (1 << 20));
  EXPECT_EQ(Stat(b).st_mode, Stat(a).st_mode);
  EXPECT_EQ(Stat(b).st_mtime, 1577836800);
  EXPECT_LT(Stat(b).st_blocks, Stat(a).st_blocks + 16);  // the hole stays a hole
  const int fd = ::open(b.c_str(), O_RDONLY);
  EXPECT_LT(::lseek(fd, 0, SEEK_HOLE), Stat(b).st_size);
  ::close(fd);
  if (xattr) {
    EXPECT_EQ(GetXattr(b, "user.note"), "hello");
  }

  // A read-only file over a read-only target: restored, and read-only again.
  temp_.write("ro", "read only");
  ::chmod(temp_.at("ro").c_str(), 0444);
  temp_.write("out/ro", "old");
  ::chmod(temp_.at("out/ro").c_str(), 0444);
  Sinks ro;
  ASSERT_FALSE(Backup("ro", &ro));
  EXPECT_EQ(U32(ro.record(record_attributes), 0), file_attribute_readonly);
  ASSERT_FALSE(Restore("out/ro", ro.records)) << Text(Restore("out/ro", ro.records));
  EXPECT_EQ(temp_.read("out/ro"), "read only");
  EXPECT_EQ(Stat(temp_.at("out/ro")).st_mode & 07777, 0444u);

  // Links and directories.
  ASSERT_EQ(::symlink("../f", temp_.at("link").c_str()), 0);
  Sinks link;
  ASSERT_FALSE(Backup("link", &link));
  ASSERT_FALSE(Restore("out/link", link.records)) << Text(Restore("out/link", link.records));
  char target[64] = {};
  EXPECT_EQ(::readlink(temp_.at("out/link").c_str(), target, sizeof target - 1), 4);
  EXPECT_STREQ(target, "../f");
  ::mkdir(temp_.at("d").c_str(), 0750);
  ASSERT_EQ(::symlink("d", temp_.at("dlink").c_str()), 0);  // a link to a directory stays a link
  Sinks dlink;
  ASSERT_FALSE(Backup("dlink", &dlink));
  EXPECT_EQ(U32(dlink.record(record_attributes), 0) & file_attribute_directory, file_attribute_directory);
  ASSERT_FALSE(Restore("out/dlink", dlink.records)) << Text(Restore("out/dlink", dlink.records));
  EXPECT_TRUE(S_ISLNK(Stat(temp_.at("out/dlink")).st_mode));
  SetWriteTime(temp_.at("d"), 1577836800);
  Sinks d;
  ASSERT_FALSE(Backup("d", &d));
  ASSERT_FALSE(Restore("out/d", d.records));
  EXPECT_TRUE(S_ISDIR(Stat(temp_.at("out/d")).st_mode));
  EXPECT_EQ(Stat(temp_.at("out/d")).st_mode & 07777, 0750u);
  EXPECT_EQ(Stat(temp_.at("out/d")).st_mtime, 1577836800);
}

// Read failures at these stream positions: the second read of the data, the header after it.
uint64_t g_fail_at = 0;
uint32_t FailOnce(uint64_t position) {
  if (g_fail_at == 0 || position < g_fail_at) return 0;
  g_fail_at = 0;
  return Common::Win32::kGenFailure;
}

TEST_F(BackupTest, RetriesDeliverEveryByteOnce) {
  std::string content(300000, '\0');
  std::mt19937 random(7);
  for (char& c : content) c = static_cast<char>(random());
  temp_.write("big", content);
  Sinks plain;
  ASSERT_FALSE(Backup("big", &plain));
  const std::string undisturbed = plain.record(record_backup_stream);

  for (const uint64_t position : {uint64_t{70000}, uint64_t{200000}}) {
    Sinks sinks;
    Progress retry(1);
    g_fail_at = position;
    set_backup_read_hook(FailOnce);
    const Common::Error error = Backup("big", &sinks, &retry);
    set_backup_read_hook(nullptr);
    EXPECT_FALSE(error) << Text(error);
    EXPECT_EQ(retry.decisions, 1);
    EXPECT_EQ(sinks.kinds(), plain.kinds());
    EXPECT_TRUE(sinks.record(record_backup_stream) == undisturbed) << position;
  }
  for (const uint32_t chunk : {2u, 3u, 4u}) {  // the kind-2 header, then data chunks
    Sinks sinks;
    sinks.fail_at_ = chunk;
    Progress retry(1);
    EXPECT_FALSE(Backup("big", &sinks, &retry));
    EXPECT_EQ(retry.decisions, 1);
    EXPECT_TRUE(sinks.record(record_backup_stream) == undisturbed) << chunk;
  }

  // Without a retry the error stands; answering 0 cancels.
  Sinks failing;
  failing.fail_at_ = 3;
  Progress cancel(0);
  const Common::Error canceled = Backup("big", &failing, &cancel);
  EXPECT_EQ(canceled.GetCode(), fs_error::kCanceled);
  EXPECT_TRUE(canceled.GetCause().HasCode(fs_error::kRead));
}

TEST_F(BackupTest, AFileChangedBetweenAttemptsIsNotRetried) {
  temp_.write("f", std::string(200000, 'x'));
  SetWriteTime(temp_.at("f"), 1577836800);
  Sinks sinks;
  sinks.fail_at_ = 3;
  Progress retry(1);
  retry.on_decide = [&] { SetWriteTime(temp_.at("f"), 1577836900); };
  const Common::Error error = Backup("f", &sinks, &retry);
  EXPECT_EQ(error.GetCode(), fs_error::kFileChanged);
  EXPECT_EQ(retry.decisions, 1);  // only the sink's failure was offered
}

TEST_F(BackupTest, RestoreRefusesWhatItCannotWrite) {
  // An encrypted raw form does not exist here.
  const Common::Error raw = Restore("x", {{record_attributes, std::string("\x80\0\0\0", 4)}, {record_encrypted_raw, "raw"}});
  EXPECT_EQ(raw.GetCode(), fs_error::kRecovery);
  EXPECT_EQ(raw.GetNumberField("Hints"), 3u);
  EXPECT_EQ(raw.GetCause().GetCode(), fs_error::kNotSupported);
  EXPECT_STREQ(raw.GetCause().GetAnsiField("function"), "OpenEncryptedFileRawW");

  // Damaged stream records: a name longer than the platform allows, data past the record's end.
  auto header = [](uint32_t id, uint64_t size, uint32_t name_size) {
    std::string h;
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>(id >> (8 * i)));
    h.append(4, '\0');
    for (int i = 0; i < 8; ++i) h.push_back(static_cast<char>(size >> (8 * i)));
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>(name_size >> (8 * i)));
    return h;
  };
  const std::string attributes("\x80\0\0\0", 4);
  for (const std::string& stream : {header(backup_alternate_data, 4, 100000) + "abcd",
                                    header(backup_data, 1000, 0) + "short",
                                    header(backup_alternate_data, uint64_t{1} << 40, 0),
                                    header(backup_sparse_block, 4, 0) + "abcd"}) {
    const Common::Error error = Restore("bad", {{record_attributes, attributes}, {record_backup_stream, stream}});
    EXPECT_EQ(error.GetCode(), fs_error::kRecovery) << Text(error);
    EXPECT_TRUE(error.HasCode(fs_error::kCorrupted)) << Text(error);
  }
}

TEST_F(BackupTest, TimesFlagsAndComparison) {
  MakeRichFile("f");
  Sinks sinks;
  ASSERT_FALSE(Backup("f", &sinks));
  // Flag 0x2 ignores the times record; a last write time of 0 leaves the time the restore gave.
  ASSERT_FALSE(Restore("kept", sinks.records, nullptr, restore_no_times));
  EXPECT_GT(Stat(temp_.at("kept")).st_mtime, 1577836800 + 86400);
  Records zero = sinks.records;
  for (auto& r : zero)
    if (r.first == record_times) r.second.replace(0, 8, std::string(8, '\0'));
  ASSERT_FALSE(Restore("zero", zero));
  EXPECT_GT(Stat(temp_.at("zero")).st_mtime, 1577836800 + 86400);

  // A backup made without security still matches the file: the second comparison decides.
  Sinks bare;
  ASSERT_FALSE(Backup("f", &bare, nullptr, backup_no_security));
  MemoryFile same(bare.record(record_backup_stream));
  EXPECT_TRUE(existing_matches(&same, Common::FromUtf8(temp_.at("f"))));
  MemoryFile longer(bare.record(record_backup_stream) + "x");
  EXPECT_FALSE(existing_matches(&longer, Common::FromUtf8(temp_.at("f"))));
  MemoryFile other(sinks.record(record_backup_stream));
  EXPECT_TRUE(existing_matches(&other, Common::FromUtf8(temp_.at("kept"))));  // times are not compared
  temp_.write("g", "different");
  MemoryFile again(sinks.record(record_backup_stream));
  EXPECT_FALSE(existing_matches(&again, Common::FromUtf8(temp_.at("g"))));
  Progress stop(1);
  stop.cancel_ = true;
  Sinks canceled;
  EXPECT_EQ(Backup("f", &canceled, &stop).GetCode(), fs_error::kCanceled);
  EXPECT_EQ(stop.decisions, 0);
}

// A record that runs `at_end` when its last byte was read, or fails with 0x40001 after its bytes.
class EndingFile : public i_file {
 public:
  EndingFile(std::string bytes, std::function<void()> at_end, bool fails)
      : bytes_(std::move(bytes)), at_end_(std::move(at_end)), fails_(fails) {}
  bool read(void* buffer, uint32_t size, uint32_t* got) override {
    *got = static_cast<uint32_t>(std::min<size_t>(size, bytes_.size() - at_));
    std::memcpy(buffer, bytes_.data() + at_, *got);
    at_ += *got;
    if (at_ == bytes_.size() && at_end_) std::exchange(at_end_, nullptr)();
    if (at_ == bytes_.size() && fails_) fail(fs_error::make(1, fs_error::kRead));
    return ok();
  }

 private:
  std::string bytes_;
  size_t at_ = 0;
  std::function<void()> at_end_;
  bool fails_;
};

// Records whose one chosen record ends with an action or a failure; `after_last` runs when the
// source has no record left.
class HostileSource : public backup_source {
 public:
  HostileSource(Records records, size_t chosen, std::function<void()> action, bool fails,
                std::function<void()> after_last)
      : records_(std::move(records)), chosen_(chosen), action_(std::move(action)), fails_(fails),
        after_last_(std::move(after_last)) {}
  i_file* next_stream(int* kind) override {
    if (next_ == records_.size()) {
      if (after_last_) std::exchange(after_last_, nullptr)();
      return nullptr;
    }
    const size_t at = next_++;
    *kind = records_[at].first;
    if (at != chosen_) return new MemoryFile(records_[at].second);
    return new EndingFile(records_[at].second, action_, fails_);
  }

 private:
  Records records_;
  size_t chosen_;
  std::function<void()> action_;
  bool fails_;
  std::function<void()> after_last_;
  size_t next_ = 0;
};

// Every entry under `root` (links not followed): type, mode, owner, write time and content.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> out;
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    const std::string relative = pending.back();
    pending.pop_back();
    DIR* dir = ::opendir((root + relative).c_str());
    if (dir == nullptr) continue;
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string entry = relative + "/" + name;
      const std::string full = root + entry;
      const struct stat st = Stat(full);
      // A folder's write time follows its entries: a new entry made and removed changes it.
      std::string facts = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                          std::to_string(st.st_gid) + " ";
      if (!S_ISDIR(st.st_mode))
        facts += std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " ";
      if (S_ISREG(st.st_mode)) {
        std::ifstream in(full, std::ios::binary);
        facts += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      } else if (S_ISLNK(st.st_mode)) {
        char target[256] = {};
        facts += std::string(target, static_cast<size_t>(std::max<ssize_t>(0, ::readlink(full.c_str(), target, 255))));
      } else if (S_ISDIR(st.st_mode)) {
        pending.push_back(entry);
      }
      out[entry] = facts;
    }
    ::closedir(dir);
  }
  return out;
}

// Hostile restores: names that leave the directory, a target swapped for a link while the restore
// runs, damaged or failing records over an existing file, plain content onto a directory. Each
// fails with its error and leaves every entry as it was (with a swap, the target alone changes).
TEST_F(BackupTest, HostileRestoresChangeNothingElse) {
  const bool root = HoldsCapability(CAP_CHOWN) && ::geteuid() == 0;
  const std::string top = temp_.path();
  ASSERT_EQ(::mkdir(temp_.at("in").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(temp_.at("in/a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(temp_.at("in/empty").c_str(), 0755), 0);
  winnt_dir in(Common::FromUtf8(temp_.at("in/")));
  auto restore = [&](const std::string& name, backup_source* source, backup_progress* progress = nullptr) {
    const WString wide = Common::FromUtf8(name);
    rstr_request r{};
    r.code = control_rstr;
    r.name = wide.c_str();
    r.source = source;
    r.progress = progress;
    in.control(&r);
    return in.TakeError();
  };

  // The backup of a file given away (under root) and readable by all.
  temp_.write("in/src", "restored content");
  ::chmod(temp_.at("in/src").c_str(), 0644);
  if (root) {
    ASSERT_EQ(::chown(temp_.at("in/src").c_str(), 65534, 65534), 0);
  }
  SetWriteTime(temp_.at("in/src"), 1577836800);
  Sinks sinks;
  bkup_request backup{};
  backup.code = control_bkup;
  backup.name = u"src";
  backup.sinks = &sinks;
  in.control(&backup);
  ASSERT_FALSE(in.error()) << Text(in.error());
  ASSERT_EQ(sinks.kinds(), (std::vector<int>{record_attributes, record_backup_stream, record_times}));

  // The victims and the target: the restorer's own, private, with an old write time.
  for (const char* name : {"x", "in/t", "in/a/x", "victim"}) {
    temp_.write(name, std::string("precious ") + name);
    ::chmod(temp_.at(name).c_str(), 0600);
    SetWriteTime(temp_.at(name), 1262304000);  // 2010-01-01
  }

  // Names that leave the directory refuse before anything is opened: nothing is read, nothing written.
  for (const std::string& name : {std::string("../x"), std::string("a/../../x"), top + "/x", std::string("a/x"),
                                  std::string(".."), std::string(".")}) {
    SCOPED_TRACE(name);
    const auto before = Tree(top);
    Source source(sinks.records);
    const Common::Error restored = restore(name, &source);
    EXPECT_EQ(restored.GetCode(), fs_error::kCreate) << Text(restored);
    EXPECT_EQ(restored.GetCause().GetNumberField("code"), Common::HResultFromWin32(Common::Win32::kInvalidName));
    EXPECT_EQ(Common::ToUtf8(restored.GetWideField("path")), name);
    bkup_request r{};
    const WString wide = Common::FromUtf8(name);
    Sinks read;
    r.code = control_bkup;
    r.name = wide.c_str();
    r.sinks = &read;
    in.control(&r);
    const Common::Error backed_up = in.TakeError();
    EXPECT_EQ(backed_up.GetCode(), fs_error::kOpen) << Text(backed_up);
    EXPECT_TRUE(read.records.empty());
    EXPECT_EQ(Tree(top), before);
  }

  auto header = [](uint32_t id, uint64_t size) {
    std::string h;
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>(id >> (8 * i)));
    h.append(4, '\0');
    for (int i = 0; i < 8; ++i) h.push_back(static_cast<char>(size >> (8 * i)));
    h.append(4, '\0');
    return h;
  };
  const std::string file("\x80\0\0\0", 4), directory("\x10\0\0\0", 4);
  auto swap_target = [&] {
    ASSERT_EQ(::rename(temp_.at("in/t").c_str(), temp_.at("in/t.moved").c_str()), 0);
    ASSERT_EQ(::symlink(temp_.at("victim").c_str(), temp_.at("in/t").c_str()), 0);
  };
  struct Row {
    const char* what;
    const char* target;
    Records records;
    size_t chosen;          // the record that ends with the action or fails
    bool swap;              // the action swaps the target for a link to the victim
    bool fails;             // the chosen record fails when read to its end
    bool swap_after_last;   // the target is swapped when no record is left
    bool cancel;            // the progress cancels
    uint32_t code;          // 0: the restore succeeds
    uint32_t cause;         // a code the error holds
  };
  const Row rows[] = {
      {"swapped as the data record ends", "t", sinks.records, 1, true, false, false, false, 0, 0},
      {"swapped after the last record", "t", sinks.records, 99, false, false, true, false, 0, 0},
      {"a record longer than its bytes", "t", {{record_attributes, file}, {record_backup_stream, header(1, 1000) + "short"}},
       99, false, false, false, false, fs_error::kRecovery, fs_error::kCorrupted},
      {"a good data record, then failing plain content", "t",
       {{record_attributes, file}, {record_backup_stream, header(1, 4) + "good"}, {record_plain_content, "partial"}}, 2,
       false, true, false, false, fs_error::kRecovery, fs_error::kRead},
      {"canceled during the data", "t", sinks.records, 1, false, false, false, true, fs_error::kCanceled, 0},
      {"plain content onto an empty directory", "empty", {{record_attributes, directory}, {record_plain_content, "x"}},
       99, false, false, false, false, fs_error::kRecovery, fs_error::kAccessDenied},
      {"plain content onto a directory as a file", "empty", {{record_attributes, file}, {record_plain_content, "x"}},
       99, false, false, false, false, fs_error::kRecovery, fs_error::kCreate},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto before = Tree(top);
    Progress progress(0);
    std::function<void()> action;
    if (row.swap) action = swap_target;
    if (row.cancel) action = [&progress] { progress.cancel_ = true; };
    HostileSource source(row.records, row.chosen, action, row.fails,
                         row.swap_after_last ? std::function<void()>(swap_target) : nullptr);
    const Common::Error error = restore(row.target, &source, &progress);
    EXPECT_EQ(error.GetCode(), row.code) << Text(error);
    if (row.cause != 0) {
      EXPECT_TRUE(error.HasCode(row.cause)) << Text(error);
    }
    auto after = Tree(top);
    if (row.swap || row.swap_after_last) {
      // The moved target and the victim are as they were; the name holds the restored file.
      before["/in/t.moved"] = before["/in/t"];
      before.erase("/in/t");
      const struct stat st = Stat(temp_.at("in/t"));
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(temp_.read("in/t"), "restored content");
      EXPECT_EQ(st.st_mode & 07777, 0644u);
      if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
      }
      EXPECT_EQ(st.st_mtime, 1577836800);
      after.erase("/in/t");
      EXPECT_EQ(after, before);
      ::unlink(temp_.at("in/t").c_str());
      ::rename(temp_.at("in/t.moved").c_str(), temp_.at("in/t").c_str());
    } else {
      EXPECT_EQ(after, before);  // the target byte-equal, no new entry left behind
    }
  }
}

// A file with other names is never changed through the target's: a restore that would change it in
// place (attributes and times only) fails, changing nothing; one that writes content makes a new
// entry, whose mode copied from the old file never carries its set-id bits.
TEST_F(BackupTest, NoChangeThroughASecondNameAndNoSetIdBits) {
  ASSERT_EQ(::mkdir(temp_.at("out").c_str(), 0755), 0);
  temp_.write("out/v", "outside content");
  ::chmod(temp_.at("out/v").c_str(), 0644);
  SetWriteTime(temp_.at("out/v"), 1262304000);
  ASSERT_EQ(::link(temp_.at("out/v").c_str(), temp_.at("t").c_str()), 0);
  const std::string read_only("\x01\0\0\0", 4);
  std::string times(16, '\0');
  times[0] = static_cast<char>(0x00);
  times[1] = static_cast<char>(0x5C);
  times[2] = static_cast<char>(0x26);
  times[3] = static_cast<char>(0x05);  // 86400000 ms
  for (const uint32_t flags : {0u, uint32_t{restore_no_security}, uint32_t{restore_no_times}}) {
    SCOPED_TRACE(flags);
    const auto before = Tree(temp_.path());
    const Common::Error error = Restore("t", {{record_attributes, read_only}, {record_times, times}}, nullptr, flags);
    EXPECT_EQ(error.GetCode(), fs_error::kRecovery) << Text(error);
    EXPECT_EQ(error.GetCause().GetCause().GetNumberField("code"), Common::HResultFromWin32(Common::Win32::kAccessDenied))
        << Text(error);
    EXPECT_EQ(Tree(temp_.path()), before);
  }
  EXPECT_EQ(Stat(temp_.at("out/v")).st_mode & 07777, 0644u);
  EXPECT_EQ(Stat(temp_.at("out/v")).st_mtime, 1262304000);

  // Content over a second name of a set-user-id and set-group-id file, without a security record.
  temp_.write("src", "the stream's content");
  ::chmod(temp_.at("src").c_str(), 0644);
  Sinks sinks;
  ASSERT_FALSE(Backup("src", &sinks, nullptr, backup_no_security));
  temp_.write("out/s", "a set-id program");
  ASSERT_EQ(::chmod(temp_.at("out/s").c_str(), 06755), 0);
  ASSERT_EQ(::link(temp_.at("out/s").c_str(), temp_.at("s").c_str()), 0);
  ASSERT_FALSE(Restore("s", sinks.records)) << Text(Restore("s", sinks.records));
  EXPECT_EQ(temp_.read("s"), "the stream's content");
  EXPECT_EQ(Stat(temp_.at("s")).st_mode & 07777, 0755u);
  EXPECT_EQ(Stat(temp_.at("s")).st_nlink, 1u);
  EXPECT_EQ(temp_.read("out/s"), "a set-id program");  // the other name keeps the old content
  EXPECT_EQ(Stat(temp_.at("out/s")).st_mode & 07777, 06755u);
}

// A directory object works in the folder it resolved when it was made: that folder swapped since for
// a link, or made anew, is refused by BKUP and RSTR before anything is read or written. A folder that
// did not exist when the object was made is resolved by the first request that finds it.
TEST_F(BackupTest, AFolderSwappedSinceTheObjectWasMadeIsRefused) {
  for (const char* folder : {"docs", "else"}) ASSERT_EQ(::mkdir(temp_.at(folder).c_str(), 0755), 0);
  temp_.write("docs/t", "target");
  temp_.write("else/t", "precious");
  temp_.write("src", "restored content");
  Sinks sinks;
  ASSERT_FALSE(Backup("src", &sinks));
  auto requests = [&](winnt_dir& docs, uint32_t code) {
    Sinks read;
    bkup_request b{};
    b.code = control_bkup;
    b.name = u"t";
    b.sinks = &read;
    docs.control(&b);
    Common::Error error = docs.TakeError();
    EXPECT_EQ(error.GetCode(), code) << Text(error);
    if (code != 0) {
      EXPECT_EQ(error.GetCause().GetNumberField("code"), Common::HResultFromWin32(Common::Win32::kAccessDenied));
      EXPECT_TRUE(read.records.empty());
    }
    Source source(sinks.records);
    rstr_request r{};
    r.code = control_rstr;
    r.name = u"t";
    r.source = &source;
    docs.control(&r);
    error = docs.TakeError();
    EXPECT_EQ(error.GetCode(), code) << Text(error);
  };
  winnt_dir linked(Common::FromUtf8(temp_.at("docs/")));
  ASSERT_EQ(::rename(temp_.at("docs").c_str(), temp_.at("docs.away").c_str()), 0);
  ASSERT_EQ(::symlink(temp_.at("else").c_str(), temp_.at("docs").c_str()), 0);
  requests(linked, fs_error::kAccessDenied);
  ASSERT_EQ(::unlink(temp_.at("docs").c_str()), 0);
  ASSERT_EQ(::mkdir(temp_.at("docs").c_str(), 0755), 0);
  requests(linked, fs_error::kAccessDenied);  // made anew: another folder
  EXPECT_EQ(temp_.read("else/t"), "precious");
  EXPECT_EQ(temp_.read("docs.away/t"), "target");

  winnt_dir later(Common::FromUtf8(temp_.at("later/")));
  ASSERT_EQ(::mkdir(temp_.at("later").c_str(), 0755), 0);
  temp_.write("later/t", "target");
  requests(later, 0);
  EXPECT_EQ(temp_.read("later/t"), "restored content");
}

// ---- swaps of the path's components while RSTR and BKUP run ----

// Removes the entry at `path`, a directory with all it holds.
void RemoveEntry(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlink(path.c_str());
    return;
  }
  ::nftw(path.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

enum Replacement { kLink, kHardLink, kDirectory, kFile };

// Swaps the entry at `path` for a replacement and back, over and over, until stopped: a link or a
// hard link to `aim`, an empty directory or a file. Each state lasts a random number of yields.
class Swapper {
 public:
  Swapper(std::string path, std::string aim, Replacement replacement, unsigned seed)
      : path_(std::move(path)), away_(path_ + ".away"), aim_(std::move(aim)), replacement_(replacement),
        thread_([this, seed] { Run(seed); }) {}
  // Stops, with the original entry back in its place.
  ~Swapper() {
    stop_ = true;
    thread_.join();
  }
  // The swaps made and undone so far.
  int cycles() const { return cycles_.load(); }

 private:
  void Run(unsigned seed) {
    std::mt19937 random(seed);
    auto hold = [&random] {
      for (unsigned i = random() % 200; i > 0; --i) std::this_thread::yield();
    };
    while (!stop_) {
      if (::rename(path_.c_str(), away_.c_str()) != 0) {
        hold();
        continue;
      }
      switch (replacement_) {
        case kLink: (void)::symlink(aim_.c_str(), path_.c_str()); break;
        case kHardLink: (void)::link(aim_.c_str(), path_.c_str()); break;
        case kDirectory: (void)::mkdir(path_.c_str(), 0755); break;
        case kFile: {
          const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
          if (fd >= 0) {
            (void)::write(fd, "planted", 7);
            ::close(fd);
          }
          break;
        }
      }
      hold();
      // Whatever holds the name now (the replacement, or what a restore made there) goes, also when
      // something is written into it meanwhile.
      for (int attempt = 0; attempt < 1000 && ::rename(away_.c_str(), path_.c_str()) != 0; ++attempt)
        RemoveEntry(path_);
      ++cycles_;
      hold();
    }
  }

  const std::string path_;
  const std::string away_;
  const std::string aim_;
  const Replacement replacement_;
  std::atomic<bool> stop_{false};
  std::atomic<int> cycles_{0};
  std::thread thread_;
};

// Every component of the path (the parent, the folder, the target) swapped for a link, a hard link,
// a directory or a file while RSTR and BKUP run, over the stream shapes: nothing outside the target's
// name is written or read. The directory object is made on top/home/docs before the swaps; the links
// aim at top/else, which holds the same names. Runs as whoever runs it, on a tree of its own.
void SwapsChangeNothingOutside(const std::string& top) {
  ASSERT_FALSE(top.empty());
  for (const char* folder : {"home", "home/docs", "else", "else/home", "else/home/docs", "else/docs"})
    ASSERT_EQ(::mkdir((top + "/" + folder).c_str(), 0755), 0) << folder;
  auto write = [&](const std::string& name, const std::string& text, mode_t mode) {
    std::ofstream(top + "/" + name, std::ios::binary) << text;
    ::chmod((top + "/" + name).c_str(), mode);
    SetWriteTime(top + "/" + name, 1262304000);
  };
  // Each row starts from the same tree: what an earlier row wrongly changed shows in its own row.
  auto reset = [&] {
    for (const char* victim : {"else/t", "else/docs/t", "else/docs/sib", "else/home/docs/t", "else/home/docs/sib"})
      write(victim, std::string("precious ") + victim, 0600);
    write("home/docs/t", "old target", 0644);
    write("home/docs/sib", "sibling", 0644);
  };
  reset();
  write("src", "restored content", 0644);
  SetWriteTime(top + "/src", 1577836800);  // a restore's times show where they land

  winnt_dir source_dir(Common::FromUtf8(top + "/"));
  auto backup = [](winnt_dir& dir, const char16_t* name, uint32_t flags, Sinks* sinks) {
    bkup_request r{};
    r.code = control_bkup;
    r.name = name;
    r.sinks = sinks;
    r.flags = flags;
    dir.control(&r);
    return dir.TakeError();
  };
  Sinks full;
  ASSERT_FALSE(backup(source_dir, u"src", 0, &full));
  Records attributes_and_times;
  for (const auto& record : full.records)
    if (record.first != record_backup_stream) attributes_and_times.push_back(record);

  struct Shape {
    const char* what;
    bool restore;
    Records records;  // restore
    uint32_t flags;
  };
  const Shape shapes[] = {
      {"RSTR data", true, full.records, 0},
      {"RSTR attributes and times only", true, attributes_and_times, 0},
      {"RSTR without security (0x1)", true, full.records, restore_no_security},
      {"RSTR without times (0x2)", true, full.records, restore_no_times},
      {"RSTR following links (0x4)", true, full.records, restore_keep_attributes},
      {"BKUP", false, {}, 0},
      {"BKUP without security", false, {}, backup_no_security},
      {"BKUP following links", false, {}, backup_follow_links},
  };
  struct Swap {
    const char* what;
    const char* path;  // under top
    const char* aim;   // under top, for links
    Replacement replacement;
  };
  const Swap swaps[] = {
      {"parent for a link", "home", "else/home", kLink},
      {"parent for a directory", "home", "", kDirectory},
      {"parent for a file", "home", "", kFile},
      {"folder for a link", "home/docs", "else/docs", kLink},
      {"folder for a directory", "home/docs", "", kDirectory},
      {"folder for a file", "home/docs", "", kFile},
      {"target for a link", "home/docs/t", "else/t", kLink},
      {"target for a hard link", "home/docs/t", "else/t", kHardLink},
      {"target for a directory", "home/docs/t", "", kDirectory},
      {"target for a file", "home/docs/t", "", kFile},
  };
  unsigned seed = 1;
  for (const Swap& swap : swaps) {
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(std::string(swap.what) + ", " + shape.what);
      // A link that a restore or backup follows on purpose names what it reaches; a backup reads what
      // a hard link in the target's place names.
      const bool target = std::string(swap.path) == "home/docs/t";
      const bool followed = target && swap.replacement == kLink &&
                            (shape.flags & (shape.restore ? restore_keep_attributes : backup_follow_links)) != 0;
      const bool may_read = followed || (target && swap.replacement == kHardLink);
      reset();
      std::map<std::string, std::string> before = Tree(top);
      winnt_dir docs(Common::FromUtf8(top + "/home/docs/"));
      {
        Swapper swapper(top + "/" + swap.path, top + "/" + swap.aim, swap.replacement, seed++);
        // At least 20 requests, over at least 20 swaps and back.
        for (int round = 0; round < 20 || swapper.cycles() < 20; ++round) {
          if (shape.restore) {
            Source source(shape.records);
            rstr_request r{};
            r.code = control_rstr;
            r.name = u"t";
            r.source = &source;
            r.flags = shape.flags;
            docs.control(&r);
            docs.TakeError();
          } else {
            Sinks sinks;
            backup(docs, u"t", shape.flags, &sinks);
            if (!may_read) {
              for (const auto& record : sinks.records)
                EXPECT_EQ(record.second.find("precious"), std::string::npos);
            }
          }
        }
      }
      std::map<std::string, std::string> after = Tree(top);
      for (auto* tree : {&before, &after}) {
        tree->erase("/home/docs/t");
        if (followed) tree->erase("/else/t");
      }
      EXPECT_EQ(after, before);
    }
  }
}

TEST_F(BackupTest, SwappedComponentsChangeNothingOutside) { SwapsChangeNothingOutside(temp_.path()); }

// What a user without capabilities restores (uid 65534, in a process of its own): files it may
// write in folders where it may add no entry, or not replace another user's, are restored in place
// (a regular file with one name); the rest is refused, changing nothing. The swaps run again as
// that user, on a tree of its own.
TEST(RestoreAsAnotherUserTest, InPlaceWhereNoEntryCanBeAdded) {
  const std::string test = "RestoreAsAnotherUserTest.InPlaceWhereNoEntryCanBeAdded";
  const char* tree = std::getenv("VELRUN_TEST_TREE");
  if (!velrun_test::ChildTestWanted(test)) {
    if (::geteuid() != 0 || !HoldsCapability(CAP_CHOWN) || !HoldsCapability(CAP_SETUID))
      GTEST_SKIP() << "needs root to make the other users' files and to become uid 65534";
    TempDir temp;
    ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
    const std::string m = temp.at("m");
    ASSERT_EQ(::mkdir(m.c_str(), 0755), 0);
    for (const char* folder : {"m/plain", "m/sticky", "user"}) ASSERT_EQ(::mkdir(temp.at(folder).c_str(), 0755), 0);
    ASSERT_EQ(::chmod(temp.at("m/sticky").c_str(), 01777), 0);
    ASSERT_EQ(::chown(temp.at("user").c_str(), 65534, 65534), 0);
    for (const char* name : {"m/plain/f", "m/sticky/f", "m/plain/two", "m/plain/ro", "m/victim", "m/sticky/mine"}) {
      temp.write(name, std::string("old ") + name);
      ::chmod(temp.at(name).c_str(), std::string(name) == "m/plain/ro" ? 0644 : 0666);
    }
    ASSERT_EQ(::chown(temp.at("m/sticky/mine").c_str(), 65534, 65534), 0);
    ::chmod(temp.at("m/sticky/mine").c_str(), 0644);
    ASSERT_EQ(::link(temp.at("m/plain/two").c_str(), temp.at("m/plain/two2").c_str()), 0);
    ASSERT_EQ(::symlink(temp.at("m/victim").c_str(), temp.at("m/sticky/lnk").c_str()), 0);
    temp.write("m/src", "new content");
    const auto before = Tree(m);
    std::string output;
    EXPECT_EQ(velrun_test::RunTestInChild(test, {"VELRUN_TEST_TREE=" + temp.path()}, temp.at("out"), &output), 0)
        << output;
    // What the user restored in place: the same files, owned as before, with the new content.
    auto after = Tree(m);
    std::map<std::string, std::string> after_owned;
    for (const char* name : {"/plain/f", "/sticky/f", "/sticky/mine"}) {
      const std::string facts = after[name];
      EXPECT_NE(facts.find("new content"), std::string::npos) << name << " " << facts;
      after_owned[name] = facts.substr(0, facts.find(' ', facts.find(' ') + 1));
      after.erase(name);
    }
    auto expected = before;
    for (const char* name : {"/plain/f", "/sticky/f", "/sticky/mine"}) {
      // Mode and owner stay.
      const std::string& was = before.at(name);
      EXPECT_EQ(after_owned[name], was.substr(0, was.find(' ', was.find(' ') + 1))) << name;
      expected.erase(name);
    }
    EXPECT_EQ(after, expected);
    return;
  }
  ASSERT_NE(tree, nullptr);
  const std::string top = tree;
  struct stat st {};
  ASSERT_EQ(::stat((top + "/m/plain/f").c_str(), &st), 0);
  const ino_t plain_inode = st.st_ino;
  ASSERT_EQ(::stat((top + "/m/sticky/f").c_str(), &st), 0);
  const ino_t sticky_inode = st.st_ino;
  ASSERT_EQ(::setgroups(0, nullptr), 0);
  ASSERT_EQ(::setresgid(65534, 65534, 65534), 0);
  ASSERT_EQ(::setresuid(65534, 65534, 65534), 0);
  ::prctl(PR_SET_DUMPABLE, 1);  // the leak check at exit inspects this process

  winnt_dir m(Common::FromUtf8(top + "/m/"));
  Sinks sinks;
  bkup_request b{};
  b.code = control_bkup;
  b.name = u"src";
  b.sinks = &sinks;
  b.flags = backup_no_security;
  m.control(&b);
  ASSERT_FALSE(m.error()) << Text(m.error());
  struct Row {
    const char* folder;
    const char16_t* name;
    uint32_t code;  // 0: restored
  };
  const Row rows[] = {
      {"plain", u"f", 0},                   // no entry can be added: in place
      {"sticky", u"f", 0},                  // another user's file in a sticky folder: in place
      {"sticky", u"mine", 0},               // the user's own: a new entry
      {"plain", u"two", fs_error::kRecovery},  // a file with two names: never in place
      {"plain", u"ro", fs_error::kRecovery},   // not writable, and not equal to the backup
      {"sticky", u"lnk", fs_error::kRecovery},  // another user's link: neither replaced nor followed
      {"plain", u"new", fs_error::kRecovery},  // nothing to write in place, no entry to add
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.folder) + "/" + Common::ToUtf8(row.name));
    winnt_dir folder(Common::FromUtf8(top + "/m/" + row.folder + "/"));
    Source source(sinks.records);
    rstr_request r{};
    r.code = control_rstr;
    r.name = row.name;
    r.source = &source;
    r.flags = restore_no_times;  // only its owner may give a file times of its choosing
    folder.control(&r);
    const Common::Error error = folder.TakeError();
    EXPECT_EQ(error.GetCode(), row.code) << Text(error);
  }
  ASSERT_EQ(::stat((top + "/m/plain/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, plain_inode);
  ASSERT_EQ(::stat((top + "/m/sticky/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, sticky_inode);
  SwapsChangeNothingOutside(top + "/user");
}

// Records given one by one; the process is killed when record `kill_at` is asked for, or (with
// `mid_record`) at the first read of it past its half (a record read in one go is not cut).
class KillingSource : public backup_source {
 public:
  class HalfFile : public MemoryFile {
   public:
    explicit HalfFile(const std::string& bytes) : MemoryFile(bytes), half_(bytes.size() / 2) {}
    bool read(void* buffer, uint32_t size, uint32_t* got) override {
      if (read_ >= half_) ::raise(SIGKILL);
      const bool ok = MemoryFile::read(buffer, size, got);
      read_ += *got;
      return ok;
    }

   private:
    size_t half_;
    size_t read_ = 0;
  };
  KillingSource(Records records, size_t kill_at, bool mid_record)
      : records_(std::move(records)), kill_at_(kill_at), mid_record_(mid_record) {}
  i_file* next_stream(int* kind) override {
    const size_t at = next_++;
    if (at == kill_at_ && !mid_record_) ::raise(SIGKILL);
    if (at >= records_.size()) return nullptr;
    *kind = records_[at].first;
    if (at == kill_at_) return new HalfFile(records_[at].second);
    return new MemoryFile(records_[at].second);
  }

 private:
  Records records_;
  size_t kill_at_;
  bool mid_record_;
  size_t next_ = 0;
};

// A restore killed (-9) at each record, and half way through the data, leaves the target as it was
// and no other entry. Runs in a process of its own, which forks one restore per point.
TEST(KilledRestoreTest, LeavesNoEntry) {
  const std::string test = "KilledRestoreTest.LeavesNoEntry";
  if (!velrun_test::ChildTestWanted(test)) {
    TempDir temp;
    std::string output;
    EXPECT_EQ(velrun_test::RunTestInChild(test, {}, temp.at("out"), &output), 0) << output;
    return;
  }
  TempDir temp;
  ASSERT_EQ(::mkdir(temp.at("in").c_str(), 0755), 0);
  const int probe = ::open(temp.at("in").c_str(), O_TMPFILE | O_RDWR, 0600);
  if (probe < 0) GTEST_SKIP() << "the file system makes no unnamed files";
  ::close(probe);
  std::string content(300000, 'x');
  temp.write("src", content);
  winnt_dir top(temp.wpath());
  Sinks sinks;
  bkup_request b{};
  b.code = control_bkup;
  b.name = u"src";
  b.sinks = &sinks;
  top.control(&b);
  ASSERT_FALSE(top.error()) << Text(top.error());
  temp.write("in/t", "old target");
  const auto before = Tree(temp.at("in"));
  for (size_t kill_at = 0; kill_at <= sinks.records.size(); ++kill_at) {
    for (const bool mid_record : {false, true}) {
      if (mid_record && (kill_at == sinks.records.size() || sinks.records[kill_at].first != record_backup_stream))
        continue;
      SCOPED_TRACE(std::to_string(kill_at) + (mid_record ? " mid-record" : ""));
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        winnt_dir in(Common::FromUtf8(temp.at("in/")));
        KillingSource source(sinks.records, kill_at, mid_record);
        rstr_request r{};
        r.code = control_rstr;
        r.name = u"t";
        r.source = &source;
        in.control(&r);
        ::_exit(in.failed() ? 2 : 3);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      EXPECT_EQ(Tree(temp.at("in")), before);
    }
  }
}

// Runs `work` on a thread of its own (capability changes stay on that thread).
void OnOwnThread(const std::function<void()>& work) { std::thread(work).join(); }

TEST_F(BackupTest, AnUnwritableTargetThatMatchesIsLeftAsItIs) {
  if (!HoldsCapability(CAP_CHOWN)) GTEST_SKIP() << "needs CAP_CHOWN to give a file away";
  temp_.write("t", "same content");
  ASSERT_EQ(::chown(temp_.at("t").c_str(), 65534, 65534), 0);
  ::chmod(temp_.at("t").c_str(), 0644);
  ::chmod(temp_.path().c_str(), 0755);
  Sinks sinks;
  ASSERT_FALSE(Backup("t", &sinks));
  temp_.write("other", "other content");
  Sinks other;
  ASSERT_FALSE(Backup("other", &other));
  const struct stat before = Stat(temp_.at("t"));
  OnOwnThread([&] {
    ASSERT_TRUE(DropCapabilities({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER, CAP_CHOWN}, true));
    const Common::Error same = Restore("t", sinks.records);
    EXPECT_FALSE(same) << Text(same);
    const Common::Error different = Restore("t", other.records);
    EXPECT_EQ(different.GetCode(), fs_error::kRecovery);
    EXPECT_EQ(different.GetCause().GetCode(), fs_error::kAccessDenied);
  });
  EXPECT_EQ(temp_.read("t"), "same content");
  EXPECT_EQ(Stat(temp_.at("t")).st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(BackupTest, CapabilitiesAreRaisedOnlyForTheOperation) {
  if (!HoldsCapability(CAP_DAC_READ_SEARCH) || !HoldsCapability(CAP_DAC_OVERRIDE))
    GTEST_SKIP() << "needs the capabilities to raise";
  MakeRichFile("f");
  OnOwnThread([&] {
    ASSERT_TRUE(DropCapabilities({CAP_DAC_READ_SEARCH, CAP_DAC_OVERRIDE, CAP_CHOWN, CAP_FOWNER}, false));
    const uint64_t before = Effective();
    // A file only a capability can read: the backup reads it all the same.
    ::chmod(temp_.at("f").c_str(), 0);
    const int fd = ::open(temp_.at("f").c_str(), O_RDONLY);
    if (fd >= 0) ::close(fd);
    ASSERT_LT(fd, 0);
    Sinks sinks;
    EXPECT_FALSE(Backup("f", &sinks)) << Text(Backup("f", &sinks));
    EXPECT_EQ(Effective(), before);
    EXPECT_FALSE(Restore("copy", sinks.records));
    EXPECT_EQ(Effective(), before);
  });
}

}  // namespace
