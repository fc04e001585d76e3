#include "common/wildcard_match.h"

namespace Common {
namespace {

bool IsHighSurrogate(WChar c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(WChar c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The number of code units of the character that starts at `i`.
size_t CharLength(WStringView text, size_t i) {
  return IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1]) ? 2 : 1;
}

}  // namespace

bool WildcardMatch(WStringView text, WStringView pattern, WChar any_run, WChar any_one) {
  if (pattern.empty()) return true;
  // Greedy scan that remembers the last any-run: on a mismatch the run takes one more character
  // and the pattern resumes after it. Earlier runs never need to grow, so one position suffices.
  size_t t = 0, p = 0;
  size_t run = WStringView::npos, run_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == any_run) {
      run = p++;
      run_text = t;
    } else if (p < pattern.size() && pattern[p] == any_one) {
      t += CharLength(text, t);
      ++p;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++t;
      ++p;
    } else if (run != WStringView::npos) {
      run_text += CharLength(text, run_text);
      t = run_text;
      p = run + 1;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == any_run) ++p;
  return p == pattern.size();
}

}  // namespace Common
