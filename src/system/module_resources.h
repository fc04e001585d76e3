// The module's own files: the message catalogue and "resource.xml", looked up as loose files and
// otherwise inside the module archive (a zip beside the module with ".dat" in place of its
// extension, or appended to the module file itself).
//
// Loose files are looked up in the directory named by VELRUN_RESOURCE_DIR (when set) and then next
// to the module, never in the current directory. Whether loose files are looked up at all is
// decided once, by the first lookup. Files are handed out as copies in memory, so callers on any
// thread never share the archive's read position.
//
// The lookup uses only POSIX calls, the zip reader and plain error records, so that it can run
// as the module's first static initializer, before the other objects of the module exist.
#ifndef VELRUN_SYSTEM_MODULE_RESOURCES_H_
#define VELRUN_SYSTEM_MODULE_RESOURCES_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/types.h"

class MemoryFile;
class ri_file;
class xml_document;
class zip_file;

namespace Common {

constexpr char kCatalogueFileName[] = "pybind_velrun3_bundle.msg";
constexpr char kResourceFileName[] = "resource.xml";
constexpr char kResourceDirSetting[] = "VELRUN_RESOURCE_DIR";

// One lookup state: the loose-file decision, the archive and the resource document.
class ModuleResources {
 public:
  // `module_path`: the module's own file; `resource_dir`: looked up first when not empty.
  ModuleResources(std::string module_path, std::string resource_dir);
  ~ModuleResources();
  ModuleResources(const ModuleResources&) = delete;
  ModuleResources& operator=(const ModuleResources&) = delete;

  // The whole file `name` (loose, else from the archive), or null.
  std::unique_ptr<MemoryFile> Open(const char* name);
  // The archive entry `name`, or null; opens the archive on first use (a failed step is tried
  // again by the next call).
  std::unique_ptr<MemoryFile> OpenArchiveEntry(const WString& name);

  // Reads the catalogue into the process's table. False, with the table as it was and `reason`
  // telling why, when the file is missing, damaged or of another entry count.
  bool LoadCatalogue(std::string* reason);

  // The text of <string name="..."> in "resource.xml" (empty for an element without text), or null
  // when there is none or the document is missing or does not parse. Valid as long as this object.
  const WChar* ResourceString(const char* name);

  // The archive beside `module_path`: its extension (from the last '.' of the file name, unless
  // that is the name's first character) replaced by ".dat", or ".dat" appended.
  static std::string ArchivePath(const std::string& module_path);

 private:
  enum LooseMode { kUndecided, kLoose, kNoLoose };

  std::unique_ptr<MemoryFile> OpenLocked(const char* name);
  std::unique_ptr<MemoryFile> ArchiveEntryLocked(const WString& name);
  bool OpenArchiveLocked();

  std::mutex mutex_;
  const std::string module_path_;
  const std::string resource_dir_;
  LooseMode loose_mode_ = kUndecided;
  std::unique_ptr<ri_file> archive_file_;
  bool archive_beside_ = false;  // archive_file_ is the archive beside the module, not the module
  std::unique_ptr<zip_file> archive_;
  std::string problem_;  // why the archive or an entry of it did not read; empty when none did
  bool resource_read_ = false;
  std::unique_ptr<xml_document> resources_;
};

// The process's lookup: the module's file from its loaded code, the directory from
// VELRUN_RESOURCE_DIR read at first use.
ModuleResources& ProcessModuleResources();

std::unique_ptr<MemoryFile> OpenModuleResource(const char* name);
std::unique_ptr<MemoryFile> OpenModuleArchiveEntry(const WString& name);
const WChar* GetResourceString(const char* name);

}  // namespace Common

#endif  // VELRUN_SYSTEM_MODULE_RESOURCES_H_
