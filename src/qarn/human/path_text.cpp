#include "qarn/human/path_text.h"

#include "common/text_case.h"
#include "common/token_replacer.h"

namespace Qarn {
namespace Human {

const Common::WChar kMarkerElement[] = u"/";

namespace {

// Collects the pieces between tokens; empty ones only when `keep_empty`.
class PieceCollector final : public Core::TokenAnalyzer {
 public:
  PieceCollector(std::vector<Common::WString>& pieces, bool keep_empty) : pieces_(pieces), keep_empty_(keep_empty) {}
  void OnBegin() override {}
  void OnToken(const Common::WString& /*token*/) override {}
  void OnText(const Common::WString& text) override {
    if (keep_empty_ || !text.empty()) pieces_.push_back(text);
  }
  void OnEnd() override {}

 private:
  std::vector<Common::WString>& pieces_;
  const bool keep_empty_;
};

void SplitNames(const Common::WString& text, std::vector<Common::WString>& elements) {
  static const Core::TokenSpec kSeparators = Core::TokenSpec::Construct({u"/", u"\\"}, u"");
  PieceCollector names(elements, false);
  Core::AnalyzeTokens(text, kSeparators, names);
}

}  // namespace

std::vector<Common::WString> SplitPathText(const Common::WString& text) {
  static const Core::TokenSpec kMarkers = Core::TokenSpec::Construct({u"///"}, u"");
  std::vector<Common::WString> elements;
  if (!text.empty() && text.front() == u'/') elements.emplace_back(kMarkerElement);
  std::vector<Common::WString> pieces;
  PieceCollector collector(pieces, true);
  Core::AnalyzeTokens(text, kMarkers, collector);
  if (pieces.size() <= 1) {
    SplitNames(text, elements);
    return elements;
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i != 0) elements.emplace_back(kMarkerElement);
    SplitNames(pieces[i], elements);
  }
  return elements;
}

Common::WString JoinPathElements(const std::vector<Common::WString>& elements) {
  Common::WString text;
  bool marker = false;
  for (const Common::WString& element : elements) {
    if (element == kMarkerElement) {
      text.append(text.empty() ? u"/" : u"///");
      marker = true;
      continue;
    }
    if (!text.empty() && !marker) text.push_back(u'/');
    text.append(element);
    marker = false;
  }
  return text;
}

bool NamesEqual(const Common::WString& a, const Common::WString& b, bool case_sensitive) {
  if (case_sensitive) return a == b;
  if (a.size() != b.size()) return false;  // the mapping keeps the length
  Common::WString lower_a = a;
  Common::WString lower_b = b;
  return Common::ToLower(lower_a) && Common::ToLower(lower_b) && lower_a == lower_b;
}

std::vector<Common::WString> BasicPathElementsMatcher::NextNames() const {
  std::vector<Common::WString> names;
  if (IsComplete()) return names;
  names.push_back(path_->elements[cursor_]);
  if (cursor_ == 0 && path_->text != names.front()) names.push_back(path_->text);
  return names;
}

bool BasicPathElementsMatcher::Match(const Common::WString& name, bool case_sensitive) {
  if (IsComplete()) return false;
  if (cursor_ == 0 && NamesEqual(name, path_->text, case_sensitive)) {
    cursor_ = path_->elements.size();
    return true;
  }
  if (NamesEqual(name, path_->elements[cursor_], case_sensitive)) {
    ++cursor_;
    return true;
  }
  return false;
}

}  // namespace Human
}  // namespace Qarn
