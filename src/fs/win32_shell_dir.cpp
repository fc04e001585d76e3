#include "fs/win32_shell_dir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>

#include "common/text.h"
#include "fs/control_requests.h"
#include "fs/file_errors.h"
#include "fs/path_functions.h"
#include "fs/posix_path.h"
#include "fs/shell_folder.h"
#include "fs/shell_notify.h"
#include "fs/winnt_dir.h"

namespace {
constexpr uint32_t kFileTag = Common::FileTag("fs/win32_shell_dir.cpp");

using Common::WChar;
using Common::WString;
using Windows::HRESULT;
using Windows::ITEMIDLIST;

const std::string kEmptyList(2, '\0');
constexpr Windows::ULONG kCurrentFlags = 0x78090000;  // link, hidden, browsable, ancestor, folder, file system
constexpr Windows::ULONG kListed = Windows::SFGAO_FILESYSTEM | Windows::SFGAO_FILESYSANCESTOR;

// Parsing names of the shell folders the iterators know.
const WChar kNetworkParsingName[] = u"::{F02C1A0D-BE21-4350-88B0-7367FC96EF3C}";
const WChar kOldNetworkParsingName[] = u"::{208D2C60-3AEA-1069-A2D7-08002B30309D}";
const WChar kDocumentsParsingName[] = u"::{450D8FBA-AD25-11D0-98A8-0800361B1103}";

bool same_ignoring_case(const WString& a, const WChar* b) {
  const Common::WStringView other(b);
  if (a.size() != other.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    WChar x = a[i], y = other[i];
    if (x >= u'a' && x <= u'z') x = static_cast<WChar>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<WChar>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The text of a shell name result, freeing what the shell allocated.
WString strret_text(Windows::STRRET& name, const ITEMIDLIST* item) {
  switch (name.uType) {
    case Windows::STRRET_WSTR: {
      WString text = name.pOleStr != nullptr ? WString(name.pOleStr) : WString();
      Windows::ShellFree(name.pOleStr);
      return text;
    }
    case Windows::STRRET_OFFSET:
      return Common::FromUtf8(reinterpret_cast<const char*>(item) + name.uOffset);
    case Windows::STRRET_CSTR:
      return Common::FromUtf8(std::string(name.cStr, strnlen(name.cStr, sizeof(name.cStr))));
    default:
      return WString();
  }
}

// A shell name of `item` in `folder`; false when the shell gives none.
bool shell_name(Windows::IShellFolder* folder, const ITEMIDLIST* item, Windows::DWORD flags, WString* out) {
  Windows::STRRET name{};
  if (!Windows::Succeeded(Windows::guarded_get_display_name_of(folder, item, flags, &name))) return false;
  *out = strret_text(name, item);
  return true;
}

// The XDG user directory `key` ("DESKTOP", "DOCUMENTS") from user-dirs.dirs, else `fallback` below
// $HOME; empty when $HOME is unknown.
WString xdg_user_dir(const std::string& key, const char* fallback) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return WString();
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string file = (config != nullptr && config[0] == '/' ? std::string(config) : std::string(home) + "/.config") +
                           "/user-dirs.dirs";
  std::string result = std::string(home) + "/" + fallback;
  std::ifstream in(file);
  const std::string prefix = "XDG_" + key + "_DIR=\"";
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, prefix.size(), prefix) != 0 || line.size() < prefix.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    if (value.compare(0, 5, "$HOME") == 0)
      value = std::string(home) + value.substr(5);
    else if (value.empty() || value[0] != '/')
      continue;
    result = value;
  }
  return Common::FromUtf8(result);
}

// The folder's details interface, or null.
shell_item_details* details_of(Windows::IShellFolder* folder) {
  void* object = nullptr;
  if (!Windows::Succeeded(Windows::guarded_query_interface(folder, shell_item_details::iid, &object))) return nullptr;
  return static_cast<shell_item_details*>(object);
}

struct folder_ref {
  explicit folder_ref(Windows::IShellFolder* f = nullptr) : folder(f) {}
  ~folder_ref() {
    if (folder != nullptr) Windows::guarded_release(folder);
  }
  folder_ref(const folder_ref&) = delete;
  folder_ref& operator=(const folder_ref&) = delete;
  Windows::IShellFolder* release() {
    Windows::IShellFolder* f = folder;
    folder = nullptr;
    return f;
  }
  Windows::IShellFolder* folder;
};

struct shell_list {
  ~shell_list() { Windows::ShellFree(list); }
  ITEMIDLIST* list = nullptr;
};

}  // namespace

Common::Error shell_error(Common::LineTag tag, uint32_t code, HRESULT result) {
  const uint32_t r = static_cast<uint32_t>(result);
  if ((r >> 16) == 0x8007) code = fs_error::translate(r & 0xFFFF, code);
  Common::Error error = fs_error::make(tag, code);
  error.AddHResultCause(r);
  return error;
}

// ---- shell_identifier ----

shell_identifier* shell_identifier::create(std::string bytes) {
  return new (std::nothrow) shell_identifier(std::move(bytes));
}

file_identifier* shell_identifier::clone() const {
  try {
    return create(bytes_);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// ---- win32_shell_dir ----

win32_shell_dir* open_shell_root() {
  Windows::IShellFolder* desktop = shell_desktop_folder();
  if (desktop == nullptr) return nullptr;
  auto* dir = new (std::nothrow) win32_shell_dir(desktop, kEmptyList);
  if (dir == nullptr) Windows::guarded_release(desktop);
  return dir;
}

win32_shell_dir::win32_shell_dir(Windows::IShellFolder* folder, std::string identity)
    : folder_(folder), identity_(std::move(identity)) {}

win32_shell_dir::~win32_shell_dir() {
  if (entry_ != nullptr || registration_ != 0) shell_watch(this, nullptr);
  if (folder_ != nullptr) Windows::guarded_release(folder_);
}

void win32_shell_dir::set_result_error(Common::LineTag tag, uint32_t code, HRESULT result) {
  set_outcome(shell_error(tag, code, result));
}

win32_shell_dir* win32_shell_dir::make(Windows::IShellFolder* folder, std::string identity, Common::LineTag tag) {
  win32_shell_dir* dir = nullptr;
  try {
    dir = new win32_shell_dir(folder, std::move(identity));
  } catch (const std::bad_alloc&) {
    Windows::guarded_release(folder);
    set_outcome(fs_error::make(tag, fs_error::kNoMemory));
    return nullptr;
  }
  clear_error();
  return dir;
}

win32_shell_dir* win32_shell_dir::bind_absolute(const std::string& list, Common::LineTag tag) {
  folder_ref desktop(shell_desktop_folder());
  if (desktop.folder == nullptr) {
    set_outcome(fs_error::make(tag, fs_error::kOpen));
    return nullptr;
  }
  if (shell_ids::empty(shell_ids::list(list))) return make(desktop.release(), list, tag);
  void* bound = nullptr;
  const HRESULT result = Windows::bind_to_folder(desktop.folder, shell_ids::list(list), nullptr,
                                                 Windows::IID_IShellFolder, &bound);
  if (!Windows::Succeeded(result)) {
    set_result_error(tag, fs_error::kOpen, result);
    return nullptr;
  }
  return make(static_cast<Windows::IShellFolder*>(bound), list, tag);
}

win32_shell_dir* win32_shell_dir::bind_relative(const ITEMIDLIST* list, Common::LineTag tag) {
  if (shell_ids::empty(list)) {
    folder_->AddRef();
    return make(folder_, identity_, tag);
  }
  void* bound = nullptr;
  const HRESULT result = Windows::bind_to_folder(folder_, list, nullptr, Windows::IID_IShellFolder, &bound);
  if (!Windows::Succeeded(result)) {
    set_result_error(tag, fs_error::kOpen, result);
    return nullptr;
  }
  return make(static_cast<Windows::IShellFolder*>(bound), shell_ids::join(identity_, list), tag);
}

win32_shell_dir* win32_shell_dir::parse_and_bind(Windows::IShellFolder* folder, const WString& name,
                                                 const std::string& prefix, Common::LineTag tag) {
  WString text = name;
  shell_list parsed;
  HRESULT result = Windows::guarded_parse_display_name(folder, nullptr, nullptr, &text[0], nullptr, &parsed.list,
                                                        nullptr);
  if (!Windows::Succeeded(result)) {
    set_result_error(tag, fs_error::kOpen, result);
    return nullptr;
  }
  void* bound = nullptr;
  result = Windows::bind_to_folder(folder, parsed.list, nullptr, Windows::IID_IShellFolder, &bound);
  if (!Windows::Succeeded(result)) {
    set_result_error(tag, fs_error::kOpen, result);
    return nullptr;
  }
  return make(static_cast<Windows::IShellFolder*>(bound), shell_ids::join(prefix, parsed.list), tag);
}

si_file* win32_shell_dir::open_file_id(const file_identifier*, bool) {
  set_not_supported(VELRUN_TAG(1));
  return nullptr;
}

si_file* win32_shell_dir::open_file_entry(i_dir::iterator*, bool) {
  set_not_supported(VELRUN_TAG(2));
  return nullptr;
}

si_file* win32_shell_dir::open_file(const WChar*, bool) {
  set_not_supported(VELRUN_TAG(3));
  return nullptr;
}

i_dir* win32_shell_dir::open_dir_id(const file_identifier* id) {
  auto* shell_id = dynamic_cast<const shell_identifier*>(id);
  if (shell_id == nullptr) {
    set_outcome(fs_error::make(VELRUN_TAG(4), fs_error::kOpen));
    return nullptr;
  }
  return bind_relative(shell_id->list(), VELRUN_TAG(5));
}

i_dir* win32_shell_dir::open_dir_entry(i_dir::iterator* entry) {
  auto* it = dynamic_cast<iterator*>(entry);
  if (it == nullptr || it->item() == nullptr) {
    set_outcome(fs_error::make(VELRUN_TAG(6), fs_error::kOpen));
    return nullptr;
  }
  return bind_relative(it->item(), VELRUN_TAG(7));
}

i_dir* win32_shell_dir::open_dir(const WChar* name) {
  if (name == nullptr || name[0] == 0) {
    set_outcome(fs_error::make(VELRUN_TAG(8), fs_error::kOpen));
    return nullptr;
  }
  const WString text = name;
  if (text == u"." || (text == u".." && shell_ids::empty(shell_ids::list(identity_)))) {
    folder_->AddRef();
    return make(folder_, identity_, VELRUN_TAG(9));
  }
  if (text == u"..") return bind_absolute(shell_ids::parent(shell_ids::list(identity_)), VELRUN_TAG(10));
  folder_ref desktop(shell_desktop_folder());
  if (desktop.folder == nullptr) {
    set_outcome(fs_error::make(VELRUN_TAG(11), fs_error::kOpen));
    return nullptr;
  }
  const WString own = path();
  if (own.empty()) return parse_and_bind(desktop.folder, text, kEmptyList, VELRUN_TAG(12));
  std::unique_ptr<i_dir> self(open_self());
  if (self == nullptr) return nullptr;
  std::unique_ptr<i_dir> child(self->open_dir(name));
  if (child == nullptr) {
    set_outcome(self->error());
    return nullptr;
  }
  const WString child_path = child->path();
  if (self->relation(child.get()) == 1)
    return parse_and_bind(folder_, child_path.substr(own.size()), identity_, VELRUN_TAG(13));
  return parse_and_bind(desktop.folder, child_path, kEmptyList, VELRUN_TAG(14));
}

i_dir* win32_shell_dir::open_dir_path(const WChar** path) { return open_slash_path(this, path); }

i_dir* win32_shell_dir::open_self() {
  const WString own = path();
  if (own.empty()) return nullptr;
  std::unique_ptr<winnt_dir> root(open_drives_root());
  if (root == nullptr) {
    set_outcome(fs_error::make(VELRUN_TAG(15), fs_error::kNoMemory));
    return nullptr;
  }
  i_dir* dir = root->open_dir(own.c_str());
  set_outcome(root->error());
  return dir;
}

i_dir* win32_shell_dir::open_special(int kind) {
  WString where;
  switch (kind) {
    case kind_computer: {
      folder_ref desktop(shell_desktop_folder());
      if (desktop.folder == nullptr) {
        set_outcome(fs_error::make(VELRUN_TAG(16), fs_error::kOpen));
        return nullptr;
      }
      return parse_and_bind(desktop.folder, kComputerParsingName, kEmptyList, VELRUN_TAG(17));
    }
    case kind_common_app_data:
    case kind_app_data:
    case kind_local_app_data: {
      // The same directories as the POSIX family's: one resolution for both.
      std::unique_ptr<winnt_dir> root(open_drives_root());
      std::unique_ptr<i_dir> special(root != nullptr ? root->open_special(kind) : nullptr);
      if (special == nullptr) {
        set_outcome(root != nullptr ? root->error() : fs_error::make(VELRUN_TAG(18), fs_error::kNoMemory));
        return nullptr;
      }
      where = special->path();
      break;
    }
    case kind_documents:
      where = xdg_user_dir("DOCUMENTS", "Documents");
      break;
    case kind_desktop: {
      where = xdg_user_dir("DESKTOP", "Desktop");
      if (!where.empty()) ::mkdir(posix_path::native(where).c_str(), 0700);  // made when missing
      break;
    }
    default:
      set_not_supported(VELRUN_TAG(19));
      return nullptr;
  }
  if (where.empty()) {
    set_outcome(fs_error::make(VELRUN_TAG(20), fs_error::kOpen));
    return nullptr;
  }
  return open_dir(where.c_str());
}

i_dir::iterator* win32_shell_dir::adopt(iterator* it) {
  if (it->failed()) {
    set_outcome(it->error());
    delete it;
    return nullptr;
  }
  clear_error();
  return it;
}

i_dir::iterator* win32_shell_dir::find_id(const file_identifier* id) {
  auto* shell_id = dynamic_cast<const shell_identifier*>(id);
  if (shell_id == nullptr) {
    set_outcome(fs_error::make(VELRUN_TAG(21), fs_error::kOpen));
    return nullptr;
  }
  folder_->AddRef();
  auto* it = new (std::nothrow) iterator(folder_, shell_id->list(), true);
  if (it == nullptr) {
    folder_->Release();
    set_outcome(fs_error::make(VELRUN_TAG(22), fs_error::kNoMemory));
    return nullptr;
  }
  return adopt(it);
}

i_dir::iterator* win32_shell_dir::find(const WChar* name) {
  WString text = name != nullptr ? WString(name) : WString();
  shell_list parsed;
  const HRESULT result = text.empty() ? Windows::kEInvalidArg
                                      : Windows::guarded_parse_display_name(folder_, nullptr, nullptr, &text[0],
                                                                            nullptr, &parsed.list, nullptr);
  if (!Windows::Succeeded(result)) {
    set_result_error(VELRUN_TAG(23), fs_error::kOpen, result);
    return nullptr;
  }
  folder_->AddRef();
  auto* it = new (std::nothrow) iterator(folder_, parsed.list, false);
  if (it == nullptr) {
    folder_->Release();
    set_outcome(fs_error::make(VELRUN_TAG(24), fs_error::kNoMemory));
    return nullptr;
  }
  clear_error();
  return it;
}

i_dir::iterator* win32_shell_dir::list() {
  folder_->AddRef();
  auto* it = new (std::nothrow) normal_iterator(folder_);
  if (it == nullptr) {
    folder_->Release();
    set_outcome(fs_error::make(VELRUN_TAG(25), fs_error::kNoMemory));
    return nullptr;
  }
  if (it->failed() && it->error().GetCode() != fs_error::kEndOfFile) {
    set_outcome(it->error());
    delete it;
    return nullptr;
  }
  clear_error();
  return it;
}

i_dir::iterator* win32_shell_dir::self_entry() {
  const ITEMIDLIST* own = shell_ids::list(identity_);
  if (shell_ids::empty(own)) {
    folder_->AddRef();
    auto* it = new (std::nothrow) iterator(folder_, shell_ids::list(kEmptyList), false);
    if (it == nullptr) {
      folder_->Release();
      set_outcome(fs_error::make(VELRUN_TAG(26), fs_error::kNoMemory));
    }
    return it;
  }
  std::unique_ptr<win32_shell_dir> parent(bind_absolute(shell_ids::parent(own), VELRUN_TAG(27)));
  if (parent == nullptr) return nullptr;
  const std::string last = shell_ids::last(own);
  parent->folder_->AddRef();
  auto* it = new (std::nothrow) iterator(parent->folder_, shell_ids::list(last), false);
  if (it == nullptr) {
    parent->folder_->Release();
    set_outcome(fs_error::make(VELRUN_TAG(28), fs_error::kNoMemory));
    return nullptr;
  }
  return adopt(it);
}

const WChar* win32_shell_dir::path() const {
  if (!path_computed_) {
    path_computed_ = true;
    path_cache_.clear();
    folder_ref desktop(shell_desktop_folder());
    shell_item_details* details = desktop.folder != nullptr ? details_of(desktop.folder) : nullptr;
    if (details != nullptr) {
      WString found = details->path_of(shell_ids::list(identity_));
      details->Release();
      if (!found.empty() && found[0] == u'/') {
        if (found.back() != u'/') found.push_back(u'/');
        path_cache_ = std::move(found);
      }
    }
  }
  return path_cache_.c_str();
}

int win32_shell_dir::relation(const i_dir* other) const {
  if (other == nullptr) return 2;
  const void* data = const_cast<i_dir*>(other)->id_data(nullptr, false);
  if (data == nullptr) return 2;
  const auto* mine = reinterpret_cast<const uint8_t*>(identity_.data());
  const auto* theirs = static_cast<const uint8_t*>(data);
  size_t i = 0, j = 0;
  for (;;) {
    const uint16_t n = static_cast<uint16_t>(mine[i] | mine[i + 1] << 8);
    const uint16_t m = static_cast<uint16_t>(theirs[j] | theirs[j + 1] << 8);
    if (n < 2 && m < 2)
      return shell_ids::equal(shell_ids::list(identity_), static_cast<const ITEMIDLIST*>(data)) ? 0 : 2;
    if (n < 2) {
      const std::string head = std::string(reinterpret_cast<const char*>(theirs), j) + kEmptyList;
      return shell_ids::equal(shell_ids::list(head), shell_ids::list(identity_)) ? 1 : 2;
    }
    if (m < 2) return 2;
    i += n;
    j += m;
  }
}

int win32_shell_dir::compare_ids(const file_identifier* a, const file_identifier* b) const {
  auto* x = dynamic_cast<const shell_identifier*>(a);
  auto* y = dynamic_cast<const shell_identifier*>(b);
  if (x == nullptr || y == nullptr) return x == y ? 0 : 1;
  const HRESULT result = Windows::guarded_compare_ids(folder_, 0, x->list(), y->list());
  return static_cast<int16_t>(static_cast<uint16_t>(result & 0xFFFF));
}

int win32_shell_dir::drive_kind() {
  std::unique_ptr<i_dir> self(open_self());
  return self != nullptr ? self->drive_kind() : kind_unknown_drive;
}

bool win32_shell_dir::disk_space(uint64_t* total, uint64_t* free, uint64_t* available) {
  *total = *free = *available = 0;
  std::unique_ptr<i_dir> self(open_self());
  if (self == nullptr) return false;
  const bool ok = self->disk_space(total, free, available);
  set_outcome(self->error());
  return ok;
}

bool win32_shell_dir::watch(change_handler* handler) { return shell_watch(this, handler); }

void win32_shell_dir::rearm_watch() { shell_rearm(this); }

uint32_t win32_shell_dir::watch_message_id() const { return shell_watch_message_id(this); }

i_dir::resolved win32_shell_dir::resolve(const file_identifier* id, uint32_t flags) {
  auto* shell_id = dynamic_cast<const shell_identifier*>(id);
  if (shell_id == nullptr) return i_dir::resolve(id);
  const ITEMIDLIST* items[] = {shell_id->list()};
  Windows::ULONG attributes = Windows::SFGAO_LINK;
  if (!Windows::Succeeded(Windows::guarded_get_attributes_of(folder_, 1, items, &attributes)) ||
      (attributes & Windows::SFGAO_LINK) == 0)
    return i_dir::resolve(id);
  shell_item_details* details = details_of(folder_);
  if (details == nullptr) return i_dir::resolve(id);
  WString target = details->link_target(shell_id->list(), (flags & 1) != 0);
  details->Release();
  folder_ref desktop(shell_desktop_folder());
  shell_list parsed;
  if (target.empty() || desktop.folder == nullptr ||
      !Windows::Succeeded(Windows::guarded_parse_display_name(desktop.folder, nullptr, nullptr, &target[0], nullptr,
                                                              &parsed.list, nullptr)))
    return i_dir::resolve(id);
  std::unique_ptr<win32_shell_dir> parent(bind_absolute(shell_ids::parent(parsed.list), VELRUN_TAG(29)));
  if (parent == nullptr) return {nullptr, nullptr};
  file_identifier* last = shell_identifier::create(shell_ids::last(parsed.list));
  if (last == nullptr) {
    set_outcome(fs_error::make(VELRUN_TAG(30), fs_error::kNoMemory));
    return {nullptr, nullptr};
  }
  clear_error();
  return {parent.release(), last};
}

void* win32_shell_dir::id_data(const file_identifier* id, bool relative) {
  if (id == nullptr) return relative ? nullptr : &identity_[0];
  auto* shell_id = dynamic_cast<const shell_identifier*>(id);
  if (shell_id == nullptr) return nullptr;
  if (relative) return const_cast<char*>(shell_id->bytes().data());
  scratch_ = shell_ids::join(identity_, shell_id->list());
  return &scratch_[0];
}

i_dir::resolved win32_shell_dir::from_id_data(const void* data) {
  const auto* list = static_cast<const ITEMIDLIST*>(data);
  if (shell_ids::empty(list)) {
    set_outcome(fs_error::make(VELRUN_TAG(31), fs_error::kOpen));
    return {nullptr, nullptr};
  }
  std::unique_ptr<win32_shell_dir> parent(bind_absolute(shell_ids::parent(list), VELRUN_TAG(32)));
  if (parent == nullptr) return {nullptr, nullptr};
  file_identifier* last = shell_identifier::create(shell_ids::last(list));
  if (last == nullptr) {
    set_outcome(fs_error::make(VELRUN_TAG(33), fs_error::kNoMemory));
    return {nullptr, nullptr};
  }
  return {parent.release(), last};
}

file_identifier* win32_shell_dir::id_from_data(const void* data, bool relative) {
  const auto* list = static_cast<const ITEMIDLIST*>(data);
  return shell_identifier::create(relative ? shell_ids::bytes(list) : shell_ids::join(identity_, list));
}

void win32_shell_dir::control(control_request* request) {
  switch (request->code) {
    case control_spwd: {
      auto* r = static_cast<spwd_request*>(request);
      std::unique_ptr<i_dir> target(open_self());
      if (target == nullptr) {
        if (r->target == nullptr) return;
        target.reset(open_drives_root());
        if (target == nullptr) return;
      }
      target->control(request);
      set_outcome(target->error());
      return;
    }
    case control_gsyp:
      static_cast<gsyp_request*>(request)->path = path();
      clear_error();
      return;
    default:
      set_not_supported(VELRUN_TAG(34));
  }
}

// ---- iterators ----

win32_shell_dir::iterator::iterator(Windows::IShellFolder* folder, const ITEMIDLIST* item, bool validate)
    : folder_(folder) {
  if (item != nullptr) {
    ITEMIDLIST* copy = shell_ids::clone(shell_ids::bytes(item));
    if (copy == nullptr) return;  // no current item, no error
    make_current(copy);
  }
  if (!validate) return;
  if (!Windows::Succeeded(attributes_result_)) {
    fail(shell_error(VELRUN_TAG(40), fs_error::kOpen, attributes_result_));
    return;
  }
  const int k = kind();
  if (k == kind_removable || k == kind_remote || k == kind_cdrom || k == kind_unknown_drive) return;
  const ITEMIDLIST* items[] = {item_};
  Windows::ULONG flags = kCurrentFlags | Windows::SFGAO_VALIDATE;
  const HRESULT result = Windows::guarded_get_attributes_of(folder_, 1, items, &flags);
  if (!Windows::Succeeded(result)) {
    attributes_ = 0;
    fail(shell_error(VELRUN_TAG(41), fs_error::kOpen, result));
  }
}

win32_shell_dir::iterator::~iterator() {
  Windows::ShellFree(item_);
  if (folder_ != nullptr) Windows::guarded_release(folder_);
}

void win32_shell_dir::iterator::make_current(ITEMIDLIST* item) {
  Windows::ShellFree(item_);
  item_ = item;
  parsing_name_.clear();
  display_name_.clear();
  kind_ = 0;
  has_find_data_ = false;
  attributes_ = 0;
  asked_ = kCurrentFlags;
  const ITEMIDLIST* items[] = {item_};
  Windows::ULONG flags = kCurrentFlags;
  attributes_result_ = Windows::guarded_get_attributes_of(folder_, 1, items, &flags);
  if (Windows::Succeeded(attributes_result_)) attributes_ = flags;
}

Windows::ULONG win32_shell_dir::iterator::ask(Windows::ULONG flags) {
  const Windows::ULONG missing = flags & ~asked_;
  if (missing != 0) {
    const ITEMIDLIST* items[] = {item_};
    Windows::ULONG answer = missing;
    if (Windows::Succeeded(Windows::guarded_get_attributes_of(folder_, 1, items, &answer)))
      attributes_ |= answer & missing;
    asked_ |= missing;
  }
  return attributes_ & flags;
}

bool win32_shell_dir::iterator::next() {
  if (failed()) return false;
  return fail(fs_error::make(VELRUN_TAG(42), fs_error::kNotSupported));
}

file_identifier* win32_shell_dir::iterator::id() {
  if (!has_item()) return nullptr;
  try {
    return shell_identifier::create(shell_ids::bytes(item_));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

const WChar* win32_shell_dir::iterator::cached_name(Windows::DWORD flags, WString* cache) {
  if (!has_item()) return nullptr;
  if (cache->empty() && !shell_name(folder_, item_, flags, cache)) cache->clear();
  return cache->c_str();
}

const WChar* win32_shell_dir::iterator::name() {
  return cached_name(Windows::SHGDN_INFOLDER | Windows::SHGDN_FORPARSING, &parsing_name_);
}

const WChar* win32_shell_dir::iterator::display_name() {
  return cached_name(Windows::SHGDN_INFOLDER, &display_name_);
}

const find_data* win32_shell_dir::iterator::details() {
  if (!has_item()) return nullptr;
  if (!has_find_data_) {
    shell_item_details* d = details_of(folder_);
    if (d == nullptr) return nullptr;
    has_find_data_ = d->find_data_of(item_, &find_data_);
    d->Release();
  }
  return has_find_data_ ? &find_data_ : nullptr;
}

uint64_t win32_shell_dir::iterator::size() {
  const find_data* d = details();
  return d != nullptr ? d->size : 0;
}

int64_t win32_shell_dir::iterator::write_time() {
  const find_data* d = details();
  return d != nullptr ? d->write_time : 0;
}

int64_t win32_shell_dir::iterator::creation_time() {
  const find_data* d = details();
  return d != nullptr ? d->creation_time : 0;
}

int64_t win32_shell_dir::iterator::access_time() {
  const find_data* d = details();
  return d != nullptr ? d->access_time : 0;
}

uint32_t win32_shell_dir::iterator::attributes() {
  const find_data* d = details();
  return d != nullptr ? d->attributes : 0;
}

bool win32_shell_dir::iterator::is_hidden() { return has_item() && (attributes_ & Windows::SFGAO_HIDDEN) != 0; }

int win32_shell_dir::iterator::expand_hint() {
  if (!has_item()) return 0;
  if (kind() == kind_file) return 0;
  return ask(Windows::SFGAO_HASSUBFOLDER) != 0 ? 2 : 1;
}

int win32_shell_dir::iterator::kind() {
  if (!has_item()) return 0;
  if (kind_ != 0) return kind_;
  const Windows::ULONG a = attributes_;
  if ((a & Windows::SFGAO_FOLDER) == 0 ||
      ((a & Windows::SFGAO_BROWSABLE) != 0 && (a & (Windows::SFGAO_FILESYSANCESTOR | Windows::SFGAO_LINK)) == 0))
    return (a & Windows::SFGAO_LINK) != 0 ? kind_shell_link : kind_file;  // kind_file is 0: asked again, cheaply
  WString full;
  if (!shell_name(folder_, item_, Windows::SHGDN_FORPARSING, &full)) full.clear();
  if (full == u"/") {
    // The one drive of the computer.
    std::unique_ptr<winnt_dir> root(open_drives_root());
    kind_ = root != nullptr ? root->drive_kind() : kind_unknown_drive;
  } else if (same_ignoring_case(full, kComputerParsingName)) {
    kind_ = kind_computer;
  } else if (same_ignoring_case(full, kNetworkParsingName) || same_ignoring_case(full, kOldNetworkParsingName)) {
    kind_ = kind_network;
  } else if (same_ignoring_case(full, kDocumentsParsingName)) {
    kind_ = kind_documents;
  } else {
    kind_ = kind_directory;
  }
  return kind_;
}

win32_shell_dir::normal_iterator::normal_iterator(Windows::IShellFolder* folder) : iterator(folder, nullptr, false) {
  const HRESULT result = Windows::guarded_enum_objects(
      folder_, static_cast<Windows::HWND>(owner_window()),
      Windows::SHCONTF_FOLDERS | Windows::SHCONTF_NONFOLDERS | Windows::SHCONTF_INCLUDEHIDDEN, &list_);
  if (!Windows::Succeeded(result)) {
    list_ = nullptr;
    fail(shell_error(VELRUN_TAG(43), fs_error::kOpen, result));
    return;
  }
  next();
}

win32_shell_dir::normal_iterator::~normal_iterator() {
  if (list_ != nullptr) Windows::guarded_release(list_);
}

bool win32_shell_dir::normal_iterator::next() {
  if (failed()) return false;
  for (;;) {
    ITEMIDLIST* item = nullptr;
    Windows::ULONG fetched = 0;
    const HRESULT result = Windows::guarded_enum_next(list_, 1, &item, &fetched);
    if (!Windows::Succeeded(result)) return fail(shell_error(VELRUN_TAG(44), fs_error::kRead, result));
    if (result == Windows::kSFalse || fetched == 0) {
      Windows::ShellFree(item_);
      item_ = nullptr;
      Common::Error end = fs_error::make(VELRUN_TAG(45), fs_error::kEndOfFile);
      end.AddHResultCause(static_cast<uint32_t>(result));
      return fail(end);
    }
    make_current(item);
    if ((attributes_ & kListed) != 0) return true;
  }
}
