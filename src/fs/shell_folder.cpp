#include "fs/shell_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "common/system_messages.h"
#include "common/text.h"
#include "fs/posix_path.h"

using Windows::HRESULT;
using Windows::ITEMIDLIST;
using Common::WChar;
using Common::WString;

const WChar kComputerParsingName[] = u"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
const Windows::IID shell_item_details::iid{0x7C1A0B52, 0x43D1, 0x4E27, {0x9A, 0x61, 0x2F, 0x0D, 0x5B, 0x8E, 0x31, 0x70}};

// ---- item id lists ----

namespace shell_ids {
namespace {

uint16_t count_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
const uint8_t* raw(const ITEMIDLIST* list) { return reinterpret_cast<const uint8_t*>(list); }

}  // namespace

size_t size(const ITEMIDLIST* list) {
  if (list == nullptr) return 0;
  const uint8_t* p = raw(list);
  size_t at = 0;
  for (uint16_t n; (n = count_at(p + at)) != 0;) {
    if (n < 2) return at + 2;  // a malformed count ends the list
    at += n;
  }
  return at + 2;
}

std::string bytes(const ITEMIDLIST* list) {
  if (list == nullptr) return std::string(2, '\0');
  return std::string(reinterpret_cast<const char*>(list), size(list));
}

bool empty(const ITEMIDLIST* list) { return list == nullptr || count_at(raw(list)) < 2; }

size_t last_item(const ITEMIDLIST* list) {
  const uint8_t* p = raw(list);
  size_t at = 0, last = 0;
  for (uint16_t n; (n = count_at(p + at)) >= 2;) {
    last = at;
    at += n;
  }
  return last;
}

std::string parent(const ITEMIDLIST* list) {
  if (empty(list)) return std::string(2, '\0');
  return std::string(reinterpret_cast<const char*>(list), last_item(list)) + std::string(2, '\0');
}

std::string last(const ITEMIDLIST* list) {
  if (empty(list)) return std::string(2, '\0');
  const size_t at = last_item(list);
  return std::string(reinterpret_cast<const char*>(list) + at, count_at(raw(list) + at)) + std::string(2, '\0');
}

std::string join(const std::string& a, const ITEMIDLIST* b) {
  return a.substr(0, a.size() >= 2 ? a.size() - 2 : 0) + bytes(b);
}

ITEMIDLIST* clone(const std::string& bytes) {
  void* copy = Windows::ShellAlloc(bytes.size());
  if (copy != nullptr) std::memcpy(copy, bytes.data(), bytes.size());
  return static_cast<ITEMIDLIST*>(copy);
}

bool equal(const ITEMIDLIST* a, const ITEMIDLIST* b) {
  const size_t n = size(a);
  return n == size(b) && std::memcmp(a, b, n) == 0;
}

}  // namespace shell_ids

namespace {

constexpr uint32_t kErrorDirectory = 267;  // ERROR_DIRECTORY

HRESULT errno_result(int err) { return Windows::ResultFromWin32(Common::Win32FromErrno(err)); }

bool same_ascii_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

const std::string& computer_name() {
  static const std::string name = Common::ToUtf8(kComputerParsingName);
  return name;
}

bool valid_component(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string child_path(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

void append_item(std::string* list, const std::string& name) {
  const size_t n = name.size() + 2;
  list->push_back(static_cast<char>(n & 0xFF));
  list->push_back(static_cast<char>(n >> 8));
  list->append(name);
}

WString widen(const std::string& bytes) { return Common::FromUtf8(bytes); }

// What a relative list names, seen from a folder.
struct place {
  enum kind_t { desktop, computer, directory } kind;
  std::string path;  // directories and the desktop
  std::string name;  // the last item's name; empty for the folder itself
};

class posix_folder final : public Windows::IShellFolder, public shell_item_details {
 public:
  posix_folder(place::kind_t kind, std::string path, std::string home)
      : kind_(kind), path_(std::move(path)), home_(std::move(home)) {}

  HRESULT QueryInterface(const Windows::IID& iid, void** object) override {
    if (object == nullptr) return Windows::kEInvalidArg;
    if (iid == Windows::IID_IUnknown || iid == Windows::IID_IShellFolder) {
      *object = static_cast<Windows::IShellFolder*>(this);
    } else if (iid == shell_item_details::iid) {
      *object = static_cast<shell_item_details*>(this);
    } else {
      *object = nullptr;
      return Windows::kENoInterface;
    }
    AddRef();
    return Windows::kSOk;
  }
  Windows::ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  Windows::ULONG Release() override {
    const Windows::ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  HRESULT ParseDisplayName(Windows::HWND, Windows::IBindCtx*, Windows::LPWSTR name, Windows::ULONG* eaten,
                           ITEMIDLIST** item, Windows::ULONG* attributes) override;
  HRESULT EnumObjects(Windows::HWND, Windows::DWORD flags, Windows::IEnumIDList** list) override;
  HRESULT BindToObject(const ITEMIDLIST* item, Windows::IBindCtx*, const Windows::IID& iid, void** object) override;
  HRESULT CompareIDs(Windows::LPARAM, const ITEMIDLIST* first, const ITEMIDLIST* second) override;
  HRESULT GetAttributesOf(Windows::UINT count, const ITEMIDLIST** items, Windows::ULONG* attributes) override;
  HRESULT GetUIObjectOf(Windows::HWND, Windows::UINT, const ITEMIDLIST**, const Windows::IID&, Windows::UINT*,
                        void** object) override {
    if (object != nullptr) *object = nullptr;
    return Windows::kENotImpl;
  }
  HRESULT GetDisplayNameOf(const ITEMIDLIST* item, Windows::DWORD flags, Windows::STRRET* name) override;

  bool find_data_of(const ITEMIDLIST* item, find_data* out) override;
  WString path_of(const ITEMIDLIST* item) override;
  WString link_target(const ITEMIDLIST* item, bool resolved) override;

 private:
  ~posix_folder() = default;

  // Walks a relative list from this folder.
  HRESULT locate(const ITEMIDLIST* list, place* out) const;
  Windows::ULONG attributes_of(const place& p, Windows::ULONG wanted, HRESULT* result) const;

  std::atomic<Windows::ULONG> refs_{1};
  const place::kind_t kind_;
  const std::string path_;  // directories: no final '/' ("/" stays "/")
  const std::string home_;
};

using Windows::ULONG;

class posix_enum final : public Windows::IEnumIDList {
 public:
  posix_enum(DIR* dir, Windows::DWORD flags, int leading) : dir_(dir), flags_(flags), leading_(leading) {}

  HRESULT QueryInterface(const Windows::IID& iid, void** object) override {
    if (object == nullptr) return Windows::kEInvalidArg;
    if (!(iid == Windows::IID_IUnknown || iid == Windows::IID_IEnumIDList)) {
      *object = nullptr;
      return Windows::kENoInterface;
    }
    *object = this;
    AddRef();
    return Windows::kSOk;
  }
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  HRESULT Next(ULONG count, ITEMIDLIST** items, ULONG* fetched) override {
    ULONG n = 0;
    HRESULT result = Windows::kSOk;
    while (n < count) {
      std::string name;
      result = next_name(&name);
      if (result != Windows::kSOk) break;
      std::string list;
      append_item(&list, name);
      list.append(2, '\0');
      items[n] = shell_ids::clone(list);
      if (items[n] == nullptr) {
        result = Windows::kEOutOfMemory;
        break;
      }
      ++n;
    }
    if (fetched != nullptr) *fetched = n;
    if (result == Windows::kSFalse || (result == Windows::kSOk && n == count)) return n == count ? Windows::kSOk : Windows::kSFalse;
    for (ULONG i = 0; i < n; ++i) Windows::ShellFree(items[i]);
    if (fetched != nullptr) *fetched = 0;
    return result;
  }

 private:
  ~posix_enum() {
    if (dir_ != nullptr) ::closedir(dir_);
  }

  // S_OK with a name, S_FALSE at the end, or the failure.
  HRESULT next_name(std::string* name) {
    if (leading_ == 1) {  // the desktop lists the computer first
      leading_ = 0;
      *name = computer_name();
      return Windows::kSOk;
    }
    if (leading_ == 2) {  // the computer holds one drive
      leading_ = 3;
      *name = "/";
      return Windows::kSOk;
    }
    if (dir_ == nullptr) return Windows::kSFalse;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir_);
      if (entry == nullptr) return errno != 0 ? errno_result(errno) : Windows::kSFalse;
      const std::string n = entry->d_name;
      if (n == "." || n == "..") continue;
      if (n[0] == '.' && (flags_ & Windows::SHCONTF_INCLUDEHIDDEN) == 0) continue;
      bool folder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(::dirfd(dir_), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        folder = S_ISDIR(st.st_mode);
      }
      if ((flags_ & (folder ? Windows::SHCONTF_FOLDERS : Windows::SHCONTF_NONFOLDERS)) == 0) continue;
      *name = n;
      return Windows::kSOk;
    }
  }

  std::atomic<ULONG> refs_{1};
  DIR* dir_;
  const Windows::DWORD flags_;
  int leading_;  // 1 the computer item comes next, 2 the drive item, 0 or 3 nothing
};

HRESULT posix_folder::locate(const ITEMIDLIST* list, place* out) const {
  out->kind = kind_;
  out->path = kind_ == place::desktop ? home_ : path_;
  out->name.clear();
  if (list == nullptr) return Windows::kSOk;
  const auto* p = reinterpret_cast<const uint8_t*>(list);
  for (size_t at = 0;;) {
    const uint16_t n = static_cast<uint16_t>(p[at] | (p[at + 1] << 8));
    if (n == 0) return Windows::kSOk;
    if (n < 2) return Windows::kEInvalidArg;
    const std::string name(reinterpret_cast<const char*>(p + at + 2), n - 2u);
    at += n;
    switch (out->kind) {
      case place::desktop:
        if (same_ascii_ignoring_case(name, computer_name())) {
          out->kind = place::computer;
          out->path.clear();
          out->name = name;
          continue;
        }
        break;
      case place::computer:
        if (name != "/") return Windows::ResultFromWin32(Common::Win32::kFileNotFound);
        out->kind = place::directory;
        out->path = "/";
        out->name = name;
        continue;
      case place::directory:
        break;
    }
    if (!valid_component(name)) return Windows::kEInvalidArg;
    out->path = child_path(out->path, name);
    out->kind = place::directory;
    out->name = name;
  }
}

HRESULT posix_folder::ParseDisplayName(Windows::HWND, Windows::IBindCtx*, Windows::LPWSTR name,
                                       Windows::ULONG* eaten, ITEMIDLIST** item, Windows::ULONG* attributes) {
  if (item == nullptr) return Windows::kEInvalidArg;
  *item = nullptr;
  if (name == nullptr || name[0] == 0) return Windows::kEInvalidArg;
  const std::string text = Common::ToUtf8(name);
  std::string list;
  std::string start;  // the directory the components hang from
  std::vector<std::string> components;
  if (kind_ == place::desktop && same_ascii_ignoring_case(text, computer_name())) {
    append_item(&list, computer_name());
  } else if (text[0] == '/') {
    if (kind_ == place::directory) return Windows::kEInvalidArg;
    WString normalised;
    if (!posix_path::normalise(u"/", Common::FromUtf8(text).c_str(), &normalised)) return Windows::kEInvalidArg;
    if (kind_ == place::desktop) append_item(&list, computer_name());
    append_item(&list, "/");
    start = "/";
    const std::string native = posix_path::native(normalised);
    for (size_t begin = 1; begin < native.size();) {
      const size_t end = native.find('/', begin);
      components.push_back(native.substr(begin, end - begin));
      begin = end + 1;
    }
  } else {
    if (kind_ == place::computer) return Windows::ResultFromWin32(Common::Win32::kFileNotFound);
    start = kind_ == place::desktop ? home_ : path_;
    for (size_t begin = 0; begin <= text.size();) {
      size_t end = text.find('/', begin);
      if (end == std::string::npos) end = text.size();
      const std::string part = text.substr(begin, end - begin);
      begin = end + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") return Windows::kEInvalidArg;
      components.push_back(part);
    }
    if (components.empty()) return Windows::kEInvalidArg;
  }
  std::string path = start;
  for (const std::string& part : components) {
    append_item(&list, part);
    path = child_path(path, part);
  }
  if (!path.empty()) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno_result(errno);
  }
  list.append(2, '\0');
  *item = shell_ids::clone(list);
  if (*item == nullptr) return Windows::kEOutOfMemory;
  if (eaten != nullptr) *eaten = static_cast<ULONG>(Common::WStringView(name).size());
  if (attributes != nullptr && *attributes != 0) {
    place p;
    HRESULT result = locate(*item, &p);
    if (Windows::Succeeded(result)) *attributes = attributes_of(p, *attributes, &result);
  }
  return Windows::kSOk;
}

HRESULT posix_folder::EnumObjects(Windows::HWND, Windows::DWORD flags, Windows::IEnumIDList** list) {
  if (list == nullptr) return Windows::kEInvalidArg;
  *list = nullptr;
  DIR* dir = nullptr;
  int leading = 0;
  if (kind_ == place::computer) {
    leading = 2;
  } else {
    const int fd = ::open((kind_ == place::desktop ? home_ : path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno_result(errno);
    dir = ::fdopendir(fd);
    if (dir == nullptr) {
      const int err = errno;
      ::close(fd);
      return errno_result(err);
    }
    if (kind_ == place::desktop && (flags & Windows::SHCONTF_FOLDERS) != 0) leading = 1;
  }
  auto* e = new (std::nothrow) posix_enum(dir, flags, leading);
  if (e == nullptr) {
    if (dir != nullptr) ::closedir(dir);
    return Windows::kEOutOfMemory;
  }
  *list = e;
  return Windows::kSOk;
}

HRESULT posix_folder::BindToObject(const ITEMIDLIST* item, Windows::IBindCtx*, const Windows::IID& iid,
                                   void** object) {
  if (object == nullptr) return Windows::kEInvalidArg;
  *object = nullptr;
  if (!(iid == Windows::IID_IShellFolder)) return Windows::kENoInterface;
  place p;
  const HRESULT result = locate(item, &p);
  if (!Windows::Succeeded(result)) return result;
  if (p.kind == place::directory) {
    struct stat st;
    if (::stat(p.path.c_str(), &st) != 0) return errno_result(errno);
    if (!S_ISDIR(st.st_mode)) return Windows::ResultFromWin32(kErrorDirectory);
  }
  auto* folder = new (std::nothrow) posix_folder(p.kind, p.kind == place::directory ? p.path : std::string(), home_);
  if (folder == nullptr) return Windows::kEOutOfMemory;
  *object = static_cast<Windows::IShellFolder*>(folder);
  return Windows::kSOk;
}

HRESULT posix_folder::CompareIDs(Windows::LPARAM, const ITEMIDLIST* first, const ITEMIDLIST* second) {
  const std::string a = shell_ids::bytes(first), b = shell_ids::bytes(second);
  size_t i = 0, j = 0;
  int order = 0;
  for (;;) {
    const uint16_t n = static_cast<uint16_t>(static_cast<uint8_t>(a[i]) | static_cast<uint8_t>(a[i + 1]) << 8);
    const uint16_t m = static_cast<uint16_t>(static_cast<uint8_t>(b[j]) | static_cast<uint8_t>(b[j + 1]) << 8);
    if (n < 2 || m < 2) {
      order = n < 2 && m < 2 ? 0 : n < 2 ? -1 : 1;
      break;
    }
    const int c = a.compare(i + 2, n - 2u, b, j + 2, m - 2u);
    if (c != 0) {
      order = c < 0 ? -1 : 1;
      break;
    }
    i += n;
    j += m;
  }
  return static_cast<HRESULT>(static_cast<uint16_t>(static_cast<int16_t>(order)));
}

ULONG posix_folder::attributes_of(const place& p, ULONG wanted, HRESULT* result) const {
  *result = Windows::kSOk;
  ULONG a = 0;
  if (p.kind == place::computer) {
    a = Windows::SFGAO_FOLDER | Windows::SFGAO_FILESYSANCESTOR | Windows::SFGAO_HASSUBFOLDER;
    return a & wanted;
  }
  struct stat st;
  if (::lstat(p.path.c_str(), &st) != 0) {
    *result = errno_result(errno);
    return 0;
  }
  const std::string& name = p.name.empty() ? p.path : p.name;
  if (p.name != "/" && !name.empty() && name[name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1] == '.')
    a |= Windows::SFGAO_HIDDEN;
  a |= Windows::SFGAO_FILESYSTEM;
  bool directory = S_ISDIR(st.st_mode);
  if (S_ISLNK(st.st_mode)) {
    a |= Windows::SFGAO_LINK;
    struct stat target;
    directory = ::stat(p.path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    if (directory && (wanted & Windows::SFGAO_HASSUBFOLDER) != 0) a |= Windows::SFGAO_HASSUBFOLDER;
    return a & wanted;
  }
  if (directory) {
    a |= Windows::SFGAO_FOLDER | Windows::SFGAO_FILESYSANCESTOR;
    if ((wanted & Windows::SFGAO_HASSUBFOLDER) != 0) {
      // Any subdirectory; the scan stops at the first.
      if (DIR* dir = ::opendir(p.path.c_str())) {
        for (const dirent* e; (e = ::readdir(dir)) != nullptr;) {
          const std::string n = e->d_name;
          if (n == "." || n == "..") continue;
          bool sub = e->d_type == DT_DIR;
          struct stat entry;
          if (e->d_type == DT_UNKNOWN && ::fstatat(::dirfd(dir), e->d_name, &entry, AT_SYMLINK_NOFOLLOW) == 0)
            sub = S_ISDIR(entry.st_mode);
          if (sub) {
            a |= Windows::SFGAO_HASSUBFOLDER;
            break;
          }
        }
        ::closedir(dir);
      }
    }
  }
  return a & wanted;
}

HRESULT posix_folder::GetAttributesOf(Windows::UINT count, const ITEMIDLIST** items, ULONG* attributes) {
  if (attributes == nullptr) return Windows::kEInvalidArg;
  ULONG common = *attributes & ~Windows::SFGAO_VALIDATE;
  for (Windows::UINT i = 0; i < count; ++i) {
    place p;
    HRESULT result = locate(items != nullptr ? items[i] : nullptr, &p);
    if (!Windows::Succeeded(result)) return result;
    common &= attributes_of(p, *attributes, &result);
    if (!Windows::Succeeded(result)) return result;
  }
  *attributes = common;
  return Windows::kSOk;
}

HRESULT posix_folder::GetDisplayNameOf(const ITEMIDLIST* item, Windows::DWORD flags, Windows::STRRET* name) {
  if (name == nullptr) return Windows::kEInvalidArg;
  place p;
  const HRESULT result = locate(item, &p);
  if (!Windows::Succeeded(result)) return result;
  const bool parsing = (flags & Windows::SHGDN_FORPARSING) != 0;
  const bool in_folder = (flags & Windows::SHGDN_INFOLDER) != 0;
  WString text;
  switch (p.kind) {
    case place::computer:
      text = parsing ? WString(kComputerParsingName) : WString(u"Computer");
      break;
    case place::desktop:
      text = parsing ? widen(home_) : WString(u"Desktop");
      break;
    case place::directory:
      if (in_folder && !p.name.empty())
        text = widen(p.name);
      else
        text = widen(p.path);
      break;
  }
  void* copy = Windows::ShellAlloc((text.size() + 1) * sizeof(WChar));
  if (copy == nullptr) return Windows::kEOutOfMemory;
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(WChar));
  name->uType = Windows::STRRET_WSTR;
  name->pOleStr = static_cast<WChar*>(copy);
  return Windows::kSOk;
}

bool posix_folder::find_data_of(const ITEMIDLIST* item, find_data* out) {
  place p;
  if (!Windows::Succeeded(locate(item, &p)) || p.kind == place::computer) return false;
  const std::string& path = p.path;
  const std::string leaf = path == "/" ? "" : path.substr(path.rfind('/') + 1);
  return read_find_data(AT_FDCWD, path.c_str(), widen(leaf), out) == 0;
}

WString posix_folder::path_of(const ITEMIDLIST* item) {
  place p;
  if (!Windows::Succeeded(locate(item, &p)) || p.kind == place::computer) return WString();
  return widen(p.path);
}

WString posix_folder::link_target(const ITEMIDLIST* item, bool resolved) {
  place p;
  if (!Windows::Succeeded(locate(item, &p)) || p.kind != place::directory) return WString();
  struct stat st;
  if (::lstat(p.path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return WString();
  if (resolved) {
    char* real = ::realpath(p.path.c_str(), nullptr);
    if (real == nullptr) return WString();
    const WString text = widen(real);
    std::free(real);
    return text;
  }
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(p.path.c_str(), &target[0], target.size());
  if (n <= 0) return WString();
  target.resize(static_cast<size_t>(n));
  // A relative target is relative to the folder that holds the link.
  if (target[0] != '/') target = p.path.substr(0, p.path.rfind('/') + 1) + target;
  return widen(target);
}

std::string home_path() {
  std::string home;
  if (const char* value = std::getenv("HOME"); value != nullptr && value[0] == '/') {
    home = value;
  } else {
    std::vector<char> buffer(4096);
    passwd entry;
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
      home = found->pw_dir;
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

}  // namespace

Windows::IShellFolder* shell_desktop_folder() {
  // Set up once and kept until the process ends, as the shell's desktop folder is.
  static posix_folder* const desktop = [] {
    const std::string home = home_path();
    return home.empty() ? nullptr : new (std::nothrow) posix_folder(place::desktop, std::string(), home);
  }();
  if (desktop == nullptr) return nullptr;
  desktop->AddRef();
  return desktop;
}
