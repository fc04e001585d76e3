#include "dml/dml_error.h"

#include <exception>
#include <new>

#include "common/token_replacer.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/dml_error.cpp");

const Common::ErrorFieldsKind kDmlErrors{{"TraceLevel", Common::ErrorFieldType::kNumber}};

Common::Error Make(Common::LineTag tag, uint32_t code, const Common::WChar* text) {
  return Common::Error::CreateWithFields(tag, code, text, kDmlErrors, {uint64_t{1}});
}

}  // namespace

Common::Error MakeError(Common::LineTag tag, uint32_t code, Common::Msg::Id text) {
  return Make(tag, code, Common::MessageCatalogue::Wide(text));
}

Common::Error MakeError(Common::LineTag tag, uint32_t code, Common::Msg::Id text, const Common::WString& v0) {
  return Make(tag, code, Core::FormatTokens(Common::CatalogueText(text), v0).c_str());
}

Common::Error MakeError(Common::LineTag tag, uint32_t code, Common::Msg::Id text, const Common::WString& v0,
                        const Common::WString& v1) {
  return Make(tag, code, Core::FormatTokens(Common::CatalogueText(text), v0, v1).c_str());
}

Common::WString FillTemplate(const Common::WString& text, const std::string& value) {
  const Common::WString wide = Common::WidenBytes(value);
  static const Common::WString kToken = Common::WidenBytes("{0}");
  Common::WString out;
  size_t from = 0;
  for (size_t at = text.find(kToken); at != Common::WString::npos; at = text.find(kToken, from)) {
    out.append(text, from, at - from);
    out += wide;
    from = at + kToken.size();
  }
  out.append(text, from, Common::WString::npos);
  return out;
}

Common::Error CaughtError() {
  try {
    throw;
  } catch (const Common::Error& error) {
    return error;
  } catch (const std::bad_alloc&) {
    return Common::Error::FromRecord(Common::ErrorRecord::OutOfMemory());
  } catch (...) {
    return MakeError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::DmlUnexpectedException);
  }
}

}  // namespace Dml
