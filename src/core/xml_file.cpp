#include "core/xml_file.h"

#include <vector>

#include "common/error.h"
#include "common/message_catalogue.h"
#include "common/text.h"
#include "common/token_replacer.h"

namespace Core {
namespace Xml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("core/xml_file.cpp");

[[noreturn]] void TagNotFound(Common::LineTag tag, const std::string& path) {
  throw Common::Error::CreateWithText(
      tag, kErrorTagNotFound,
      Core::FormatTokens(Common::CatalogueText(Common::Msg::XmlTagNotFound), Common::FromUtf8(path)));
}

std::unique_ptr<xml_element> LoadRoot(const Common::WString& path) {
  std::unique_ptr<xml_document> document = load_xml_file(path);
  return document->release_root();
}

}  // namespace

XmlFileBase::XmlFileBase(std::unique_ptr<xml_element> root) : root_(std::move(root)) {
  access_ = {root_.get(), root_.get()};
}

XmlFileBase::~XmlFileBase() = default;

ReadOnlyFile::ReadOnlyFile(const Common::WString& path) : XmlFileBase(LoadRoot(path)) {}

File::File(const Common::WString& path) : ReadOnlyFile(path), path_(path) { writer_ = {Root(), Root()}; }

std::string TagPath(const xml_element& element) {
  std::vector<const std::string*> names;
  for (const xml_element* e = &element; e != nullptr; e = e->parent) names.push_back(&e->name);
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!path.empty()) path.push_back('/');
    path += **it;
  }
  return path;
}

TagRef Child(const xml_element& element, const std::string& name) {
  return TagRef{element.find_child(name), TagPath(element) + "/" + name};
}

Common::WString GetText(const TagRef& tag) {
  if (tag.element == nullptr) TagNotFound(VELRUN_TAG(1), tag.path);
  return tag.element->texts.front();
}

void ForEachChild(const xml_element& element, const std::string& name,
                  const std::function<void(const xml_element&)>& visitor, bool required) {
  bool found = false;
  for (const auto& child : element.children) {
    if (child->name != name) continue;
    found = true;
    visitor(*child);
  }
  if (!found && required) TagNotFound(VELRUN_TAG(2), TagPath(element) + "/" + name);
}

void ForEachChild(const xml_element& element, const Common::WString& name,
                  const std::function<void(const xml_element&)>& visitor, bool required) {
  ForEachChild(element, Common::ToUtf8(name), visitor, required);
}

bool HasAttribute(const xml_element& element, const std::string& name) { return element.attribute(name) != nullptr; }

void RequireAttribute(const xml_element& element, const std::string& name) {
  if (HasAttribute(element, name)) return;
  throw Common::Error::CreateWithText(
      VELRUN_TAG(3), kErrorAttributeNotFound,
      Core::FormatTokens(Common::CatalogueText(Common::Msg::XmlAttributeNotFound), Common::FromUtf8(TagPath(element)),
                         Common::FromUtf8(name)));
}

Common::WString GetAttribute(const xml_element& element, const std::string& name) {
  RequireAttribute(element, name);
  return *element.attribute(name);
}

Common::WString GetAttributeOr(const xml_element& element, const std::string& name, const Common::WString& fallback) {
  const Common::WString* value = element.attribute(name);
  return value != nullptr ? *value : fallback;
}

Common::WString& AttributeForWrite(xml_element& element, const std::string& name) { return element.attributes[name]; }

}  // namespace Xml
}  // namespace Core
