#include "dml/server/trace_file_name.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "common/guid.h"
#include "common/message_catalogue.h"
#include "common/module_path.h"
#include "common/text.h"
#include "fs/file_object.h"
#include "fs/winnt_dir.h"

namespace Dml {
namespace {

// The special folder's path as the file layer gives it (ending in its separator), or empty.
Common::WString CommonAppDataPath() {
  std::unique_ptr<winnt_dir> root(open_drives_root());
  if (root == nullptr) return Common::WString();
  std::unique_ptr<i_dir> folder(root->open_special(kind_common_app_data));
  if (folder == nullptr || folder->path() == nullptr) return Common::WString();
  return folder->path();
}

// The module's file name without its folder and its extension.
Common::WString ModuleBaseName() {
  Common::WString name = Common::GetModulePath();
  const size_t slash = name.find_last_of(u'/');
  if (slash != Common::WString::npos) name.erase(0, slash + 1);
  const size_t backslash = name.find_last_of(u'\\');
  if (backslash != Common::WString::npos) name.erase(0, backslash + 1);
  const size_t dot = name.find_last_of(u'.');
  if (dot != Common::WString::npos) name.erase(dot);
  return name;
}

bool CanOpenForReading(const Common::WString& path) {
  const int fd = ::open(Common::ToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

Common::WString MakeTraceFileName(const Common::WString& name, const Common::WString& extension,
                                  const Common::WString& subfolder, const Common::DateTime& local_time) {
  Common::WString path = CommonAppDataPath();
  path += Common::CatalogueText(Common::Msg::PyBrandName);
  path += u'/';
  path += Common::CatalogueText(Common::Msg::PyShortName);
  path += u'/';
  path += subfolder;
  path += u'/';
  if (!name.empty()) path += name + u"-";
  path += ModuleBaseName() + u"-";
  char stamp[64];
  std::snprintf(stamp, sizeof(stamp), "%04u-%02u-%02u-%02u-%02u-%02u.%u", local_time.GetYear(),
                local_time.GetMonth(), local_time.GetDay(), local_time.GetHour(), local_time.GetMinute(),
                local_time.GetSecond(), static_cast<unsigned>(::getpid()));
  path += Common::WidenBytes(stamp);
  path += extension;
  return path;
}

Common::WString MakeTraceFileName(const Common::WString& name, const Common::WString& extension,
                                  const Common::WString& subfolder) {
  return MakeTraceFileName(name, extension, subfolder, Common::DateTime::NowLocal());
}

Common::WString MakeUniqueTraceFileName(const Common::WString& name, const Common::WString& extension,
                                        const Common::WString& subfolder, const Common::DateTime& local_time) {
  Common::WString path = MakeTraceFileName(name, extension, subfolder, local_time);
  if (!CanOpenForReading(path)) return path;
  Common::GuidTemplate guid;
  if (!Common::GuidTemplate::Generate(guid)) return Common::WString();
  return path + u"." + Common::GuidToWString(guid);
}

Common::WString MakeUniqueTraceFileName(const Common::WString& name, const Common::WString& extension,
                                        const Common::WString& subfolder) {
  return MakeUniqueTraceFileName(name, extension, subfolder, Common::DateTime::NowLocal());
}

}  // namespace Dml
