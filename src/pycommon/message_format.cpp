#include "pycommon/message_format.h"

#include <vector>

#include "common/number_format.h"
#include "common/text.h"
#include "common/token_replacer.h"

namespace PyBind {
namespace {

template <class Values>
Common::WString Fill(const Common::WString& text, const Values& values) {
  Core::TokenReplacer replacer;
  size_t i = 0;
  for (const Common::WString& value : values) replacer.SetToken(u"{" + Common::DecimalWText(i++) + u"}", value);
  Core::AnalyzeTokens(text, replacer.GetTokenSpec(), replacer);
  return replacer.GetResult();
}

}  // namespace

Common::WString FormatMessage(Common::Msg::Id id, std::initializer_list<Common::WString> values) {
  return Fill(Common::CatalogueText(id), values);
}

std::string FormatNarrow(Common::Msg::Id id, std::initializer_list<std::string> values) {
  // Narrow entries are UTF-8: they go through the wide replacer and back.
  const char* text = Common::MessageCatalogue::Narrow(id);
  std::vector<Common::WString> wide;
  for (const std::string& value : values) wide.push_back(Common::FromUtf8(value));
  return Common::ToUtf8(Fill(Common::FromUtf8(text != nullptr ? text : ""), wide));
}

}  // namespace PyBind
