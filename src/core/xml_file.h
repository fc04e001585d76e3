// XML configuration files: a file loaded once into an element tree, and the few access operations
// the configuration readers use, which turn a missing tag or attribute into an error naming the
// tag by its path from the root ("config/core/store").
#ifndef VELRUN_CORE_XML_FILE_H_
#define VELRUN_CORE_XML_FILE_H_

#include <functional>
#include <memory>
#include <string>

#include "common/types.h"
#include "serialization/xml_reader.h"

namespace Core {
namespace Xml {

constexpr uint32_t kErrorTagNotFound = 0x23F0002;        // "Cannot find tag '{0}'."
constexpr uint32_t kErrorAttributeNotFound = 0x23F0006;  // "Tag '{0}' does not have attribute '{1}'."

// An element or null, with the tag path that was asked for.
struct TagRef {
  const xml_element* element = nullptr;
  std::string path;
};

// Where a reader stands in a file: the root and the current element.
struct Access {
  xml_element* root = nullptr;
  xml_element* current = nullptr;
};

class XmlFileBase {
 public:
  virtual ~XmlFileBase();
  xml_element* Root() const { return root_.get(); }
  Access& Cursor() { return access_; }

 protected:
  explicit XmlFileBase(std::unique_ptr<xml_element> root);

 private:
  std::unique_ptr<xml_element> root_;
  Access access_;
};

class ReadOnlyFile : public XmlFileBase {
 public:
  // Loads `path` (text or binary XML). Throws 0x025E0007 "Cannot load XML file." with the path; a
  // parse failure carries 0x3B0001 with "line" and "column" as cause.
  explicit ReadOnlyFile(const Common::WString& path);
};

class File : public ReadOnlyFile {
 public:
  explicit File(const Common::WString& path);
  const Common::WString& Path() const { return path_; }
  // A second cursor over the root, for writing.
  Access& Writer() { return writer_; }

 private:
  Common::WString path_;
  Access writer_;
};

// The names from the root down to `element`, joined by "/".
std::string TagPath(const xml_element& element);

// The first child called `name` (null when there is none) with its tag path.
TagRef Child(const xml_element& element, const std::string& name);

// The element's text before its first child. Throws 0x23F0002 with the reference's path for a
// null element.
Common::WString GetText(const TagRef& tag);

// Calls `visitor` for every child called `name`, in document order. None with `required` set
// throws 0x23F0002 with the element's path, "/" and the name.
void ForEachChild(const xml_element& element, const std::string& name,
                  const std::function<void(const xml_element&)>& visitor, bool required);
void ForEachChild(const xml_element& element, const Common::WString& name,
                  const std::function<void(const xml_element&)>& visitor, bool required);

bool HasAttribute(const xml_element& element, const std::string& name);
// Throws 0x23F0006 with the element's path and the name when the attribute is absent.
void RequireAttribute(const xml_element& element, const std::string& name);
Common::WString GetAttribute(const xml_element& element, const std::string& name);
Common::WString GetAttributeOr(const xml_element& element, const std::string& name, const Common::WString& fallback);
// The value for writing, inserted empty when absent.
Common::WString& AttributeForWrite(xml_element& element, const std::string& name);

}  // namespace Xml
}  // namespace Core

#endif  // VELRUN_CORE_XML_FILE_H_
