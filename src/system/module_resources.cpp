#include "system/module_resources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "common/message_catalogue.h"
#include "common/module_path.h"
#include "common/number_format.h"
#include "common/text.h"
#include "fs/file_errors.h"
#include "fs/zip_file.h"
#include "serialization/memory_file.h"
#include "serialization/xml_reader.h"

namespace Common {
namespace {

constexpr uint32_t kFileTag = FileTag("system/module_resources.cpp");

// Resource files are small; anything larger is not one of ours.
constexpr uint64_t kMaxResourceSize = uint64_t{64} << 20;

// A read-only random-access file over a descriptor. Its failures are plain records (no field
// kinds), so it works before the module's other static objects are made.
class descriptor_file : public ri_file {
 public:
  explicit descriptor_file(int fd) : fd_(fd) {
    struct stat st;
    size_ = ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }
  ~descriptor_file() override { ::close(fd_); }

  bool read(void* buffer, uint32_t size, uint32_t* got) override {
    *got = 0;
    if (failed()) return false;
    while (*got < size) {
      const ssize_t n = ::pread(fd_, static_cast<char*>(buffer) + *got, size - *got,
                                static_cast<off_t>(position_ + *got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(fs_error::make(VELRUN_TAG(1), fs_error::kRead));
      if (n == 0) break;
      *got += static_cast<uint32_t>(n);
    }
    position_ += *got;
    return true;
  }
  uint64_t seek_set(int64_t position) override { return move(0, position); }
  uint64_t seek_cur(int64_t delta) override { return move(static_cast<int64_t>(position_), delta); }
  uint64_t seek_end(int64_t delta) override { return move(static_cast<int64_t>(size_), delta); }
  uint64_t size() override { return size_; }

 private:
  uint64_t move(int64_t base, int64_t delta) {
    if (failed()) return 0;
    int64_t target = 0;
    if (__builtin_add_overflow(base, delta, &target) || target < 0) {
      fail(fs_error::make(VELRUN_TAG(2), fs_error::kSeek));
      return 0;
    }
    position_ = static_cast<uint64_t>(target);
    return position_;
  }

  int fd_;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
};

std::unique_ptr<descriptor_file> OpenDescriptorFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<descriptor_file>(fd);
}

// All of `file` in memory; null on a read error or an oversized file.
std::unique_ptr<MemoryFile> ReadWhole(si_file* file) {
  const uint64_t size = file->size();
  if (file->failed() || size > kMaxResourceSize) return nullptr;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  uint32_t got = 0;
  size_t total = 0;
  // Entries of the archive may deliver fewer bytes per call than asked.
  while (total < bytes.size() && file->read(bytes.data() + total, static_cast<uint32_t>(bytes.size() - total), &got) &&
         got != 0)
    total += got;
  if (file->failed() || total != bytes.size()) return nullptr;
  // One more read checks the end (a zip entry checks its CRC there).
  uint8_t probe;
  if (!file->read(&probe, 1, &got) || got != 0) return nullptr;
  return std::make_unique<MemoryFile>(std::move(bytes));
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The error's text, or its code where it has none.
std::string Describe(const Error& error) {
  const WString text = error.GetText();
  return text.empty() ? "error " + HexText(error.GetCode()) : ToUtf8(text);
}

uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

ModuleResources::ModuleResources(std::string module_path, std::string resource_dir)
    : module_path_(std::move(module_path)), resource_dir_(std::move(resource_dir)) {}

// The archive goes before its file.
ModuleResources::~ModuleResources() {
  resources_.reset();
  archive_.reset();
  archive_file_.reset();
}

std::string ModuleResources::ArchivePath(const std::string& module_path) {
  const size_t slash = module_path.rfind('/');
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = module_path.rfind('.');
  if (dot == std::string::npos || dot <= name) return module_path + ".dat";
  return module_path.substr(0, dot) + ".dat";
}

std::unique_ptr<MemoryFile> ModuleResources::Open(const char* name) {
  std::lock_guard<std::mutex> lock(mutex_);
  return OpenLocked(name);
}

std::unique_ptr<MemoryFile> ModuleResources::OpenLocked(const char* name) {
  if (name == nullptr || name[0] == 0 || std::string(name).find('/') != std::string::npos) return nullptr;
  std::unique_ptr<MemoryFile> found;
  if (loose_mode_ != kNoLoose) {
    for (const std::string& dir : {resource_dir_.empty() ? std::string() : resource_dir_ + "/",
                                   DirectoryOf(module_path_)}) {
      if (dir.empty()) continue;
      std::unique_ptr<descriptor_file> file = OpenDescriptorFile(dir + name);
      if (file != nullptr && (found = ReadWhole(file.get())) != nullptr) break;
    }
    // Decided once: a process whose first lookup found no loose file never looks for one again.
    if (loose_mode_ == kUndecided) loose_mode_ = found != nullptr ? kLoose : kNoLoose;
  }
  if (found != nullptr) return found;
  return ArchiveEntryLocked(WidenBytes(name));
}

std::unique_ptr<MemoryFile> ModuleResources::OpenArchiveEntry(const WString& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  return ArchiveEntryLocked(name);
}

bool ModuleResources::OpenArchiveLocked() {
  if (archive_ != nullptr) return true;
  if (archive_file_ == nullptr) {
    if (module_path_.empty()) return false;
    archive_file_ = OpenDescriptorFile(ArchivePath(module_path_));
    archive_beside_ = archive_file_ != nullptr;
    if (archive_file_ == nullptr) archive_file_ = OpenDescriptorFile(module_path_);
    if (archive_file_ == nullptr) return false;
  }
  auto archive = std::make_unique<zip_file>(archive_file_.get());
  if (archive->failed()) {
    // A module without an appended archive is no damage; an archive file beside it that does not
    // read is.
    if (archive_beside_)
      problem_ = "the archive " + ArchivePath(module_path_) + " is damaged (" + Describe(archive->error()) + ")";
    return false;
  }
  archive_ = std::move(archive);
  return true;
}

std::unique_ptr<MemoryFile> ModuleResources::ArchiveEntryLocked(const WString& name) {
  if (!OpenArchiveLocked()) return nullptr;
  std::unique_ptr<si_file> entry(archive_->open_file(name.c_str(), false));
  if (entry == nullptr) return nullptr;
  std::unique_ptr<MemoryFile> whole = ReadWhole(entry.get());
  if (whole == nullptr) {
    const std::string why = entry->failed() ? " (" + Describe(entry->error()) + ")" : "";
    problem_ = "its entry in the archive " + ArchivePath(module_path_) + " is damaged" + why;
  }
  return whole;
}

bool ModuleResources::LoadCatalogue(std::string* reason) {
  std::unique_ptr<MemoryFile> file = Open(kCatalogueFileName);
  const std::string where = "\"" + std::string(kCatalogueFileName) + "\"";
  if (file == nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!problem_.empty())
      *reason = where + " cannot be loaded: " + problem_;
    else
      *reason = where + " was found neither next to the module (" + DirectoryOf(module_path_) +
                ") nor in its archive (" + ArchivePath(module_path_) + ")";
    return false;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(file->size()));
  uint32_t got = 0;
  if (!bytes.empty() && (!file->read(bytes.data(), static_cast<uint32_t>(bytes.size()), &got) || got != bytes.size())) {
    *reason = where + " cannot be read";
    return false;
  }
  if (MessageCatalogue::Load(bytes.data(), bytes.size())) return true;
  if (bytes.size() >= 4 && ReadU32(bytes.data()) != Msg::kCount)
    *reason = where + " holds " + std::to_string(ReadU32(bytes.data())) + " entries where the module expects " +
              std::to_string(static_cast<uint32_t>(Msg::kCount));
  else
    *reason = where + " is damaged";
  return false;
}

const WChar* ModuleResources::ResourceString(const char* name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!resource_read_) {
    resource_read_ = true;
    std::unique_ptr<MemoryFile> file = OpenLocked(kResourceFileName);
    if (file != nullptr) {
      auto document = std::make_unique<xml_document>();
      uint32_t line = 0, column = 0;
      if (document->Load(file.get(), &line, &column) && document->root() != nullptr) resources_ = std::move(document);
    }
  }
  if (resources_ == nullptr || name == nullptr) return nullptr;
  const WString wanted = WidenBytes(name);
  for (const auto& child : resources_->root()->children) {
    if (child->name != "string") continue;
    const WString* value = child->attribute("name");
    if (value != nullptr && *value == wanted) return child->texts.front().c_str();
  }
  return nullptr;
}

ModuleResources& ProcessModuleResources() {
  static ModuleResources resources = [] {
    const char* dir = std::getenv(kResourceDirSetting);
    return ModuleResources(ToUtf8(GetModulePath()), dir != nullptr ? dir : "");
  }();
  return resources;
}

std::unique_ptr<MemoryFile> OpenModuleResource(const char* name) { return ProcessModuleResources().Open(name); }

std::unique_ptr<MemoryFile> OpenModuleArchiveEntry(const WString& name) {
  return ProcessModuleResources().OpenArchiveEntry(name);
}

const WChar* GetResourceString(const char* name) { return ProcessModuleResources().ResourceString(name); }

}  // namespace Common
