#include "fs/path_functions.h"

#include <atomic>
#include <vector>

#include "common/error.h"
#include "common/message_catalogue.h"
#include "common/module_path.h"
#include "fs/file_errors.h"
#include "fs/file_object.h"
#include "fs/winnt_dir.h"

namespace {
constexpr uint32_t kFileTag = Common::FileTag("fs/path_functions.cpp");


// A per-thread override is kept as the complement of its value, so that 0 means "none".
std::atomic<uintptr_t> g_access_denied_handler{0};
thread_local uintptr_t t_access_denied_handler = 0;
std::atomic<uintptr_t> g_owner_window{0};
thread_local uintptr_t t_owner_window = 0;

uintptr_t set_setting(std::atomic<uintptr_t>& process, uintptr_t& thread, uintptr_t value, bool process_wide) {
  if (process_wide) return process.exchange(value);
  const uintptr_t previous = thread == 0 ? 0 : ~thread;
  thread = ~value;
  return previous;
}

uintptr_t get_setting(const std::atomic<uintptr_t>& process, uintptr_t thread) {
  return thread != 0 ? ~thread : process.load();
}

const Common::ErrorFieldsKind kPathErrors{{"path", Common::ErrorFieldType::kWide}};

}  // namespace

Common::Error path_error::wrap(Common::LineTag tag, uint32_t code, Common::Msg::Id text, const Common::WString& path,
                               const Common::Error& cause) {
  Common::Error error =
      Common::Error::CreateWithFields(tag, code, Common::MessageCatalogue::Wide(text), kPathErrors, {path});
  error.SetCause(cause);
  return error;
}

i_dir* open_dir_of_path(const Common::WChar** path) {
  std::unique_ptr<winnt_dir> root(open_current_dir());
  if (root == nullptr) throw fs_error::make(VELRUN_TAG(1), fs_error::kNoMemory);
  i_dir* dir = root->open_dir_path(path);
  if (dir == nullptr) throw root->error();
  return dir;
}

void ensure_exists(i_dir* dir) {
  std::unique_ptr<i_dir::iterator> entry(dir->self_entry());
  if (dir->failed()) throw dir->error();
  if (entry != nullptr && entry->failed()) throw entry->error();
}

std::pair<Common::WString, Common::WString> directory_of_file(const Common::WString& path) {
  try {
    const Common::WChar* rest = path.c_str();
    std::unique_ptr<i_dir> dir(open_dir_of_path(&rest));
    ensure_exists(dir.get());
    const Common::WString directory = dir->path() != nullptr ? dir->path() : Common::WString();
    return {directory, directory};
  } catch (const Common::Error& e) {
    throw path_error::wrap(VELRUN_TAG(2), path_error::kStatDirectoryOfFile, Common::Msg::PathStatDirectoryOfFile, path, e);
  }
}

si_file* open_file_by_path(const Common::WString& path, Common::WString& full_path) {
  full_path = path;
  try {
    const Common::WChar* rest = path.c_str();
    std::unique_ptr<i_dir> dir(open_dir_of_path(&rest));
    if (dir->path() != nullptr) full_path = dir->path() + Common::WString(rest);
    ensure_exists(dir.get());
    std::unique_ptr<si_file> file(dir->open_file(rest, false));
    if (file == nullptr) throw dir->error();
    if (file->failed()) throw file->error();
    return file.release();
  } catch (const Common::Error& e) {
    throw path_error::wrap(VELRUN_TAG(3), path_error::kCreateFile, Common::Msg::PathCreateFile, full_path, e);
  }
}

void ensure_directory(i_dir* dir) {
  std::unique_ptr<i_dir::iterator> entry(dir->self_entry());
  if (entry != nullptr && entry->ok()) return;
  auto* out = dynamic_cast<o_dir*>(dir);
  if (out == nullptr) return;
  std::unique_ptr<i_dir> parent(dir->open_dir(u".."));
  if (out->create_dir(u".", nullptr)) return;
  // Walk up until a level can be made, then make every remembered level below it, nearest first.
  std::vector<std::unique_ptr<i_dir>> below;  // owned levels between the parent and `dir`
  std::vector<i_dir*> chain{dir};             // from the level nearest the parent down to `dir`
  while (parent != nullptr && parent->relation(chain.front()) == 1) {
    auto* parent_out = dynamic_cast<o_dir*>(parent.get());
    if (parent_out == nullptr) return;
    if (parent_out->create_dir(u".", nullptr)) {
      for (i_dir* level : chain)
        if (!dynamic_cast<o_dir*>(level)->create_dir(u".", nullptr)) return;
      return;
    }
    std::unique_ptr<i_dir> grandparent(parent->open_dir(u".."));
    chain.insert(chain.begin(), parent.get());
    below.push_back(std::move(parent));
    parent = std::move(grandparent);
  }
}

const Common::WChar* module_file_path() {
  static const Common::WString path = Common::GetModulePath();
  return path.c_str();
}

access_denied_handler_fn set_access_denied_handler(access_denied_handler_fn handler, bool process_wide) {
  return reinterpret_cast<access_denied_handler_fn>(set_setting(
      g_access_denied_handler, t_access_denied_handler, reinterpret_cast<uintptr_t>(handler), process_wide));
}

access_denied_handler_fn access_denied_handler() {
  return reinterpret_cast<access_denied_handler_fn>(get_setting(g_access_denied_handler, t_access_denied_handler));
}

void* set_owner_window(void* window, bool process_wide) {
  return reinterpret_cast<void*>(
      set_setting(g_owner_window, t_owner_window, reinterpret_cast<uintptr_t>(window), process_wide));
}

void* owner_window() { return reinterpret_cast<void*>(get_setting(g_owner_window, t_owner_window)); }
