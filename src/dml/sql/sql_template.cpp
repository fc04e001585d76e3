#include "dml/sql/sql_template.h"

namespace Dml {

Common::WString FillTemplate(Common::WStringView text, std::initializer_list<Common::WStringView> values) {
  size_t total = text.size();
  for (Common::WStringView value : values) total += value.size();
  Common::WString out;
  out.reserve(total);
  size_t start = 0;
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] != u'{' || text[i + 2] != u'}' || text[i + 1] < u'0' || text[i + 1] > u'9') continue;
    size_t index = static_cast<size_t>(text[i + 1] - u'0');
    if (index >= values.size()) continue;
    out.append(text, start, i - start);
    out.append(values.begin()[index]);
    start = i + 3;
    i += 2;
  }
  out.append(text, start, Common::WString::npos);
  return out;
}

}  // namespace Dml
