// The path text of an item URL: names separated by "/" or "\" (both, on every platform), with
// "///" as a marker element inside the text and a leading "/" as the root marker. There is no
// escape: a name holding a separator matches only through the whole-text rule of the matcher.
//
//   "/a/b" -> /, a, b     "a\b/c" -> a, b, c     "a//b" -> a, b     "a///b" -> a, /, b
//   "///a" -> /, /, a     "a///"  -> a, /        ""     -> (none)
#ifndef VELRUN_QARN_HUMAN_PATH_TEXT_H_
#define VELRUN_QARN_HUMAN_PATH_TEXT_H_

#include <memory>
#include <vector>

#include "common/types.h"

namespace Qarn {
namespace Human {

// The marker element.
extern const Common::WChar kMarkerElement[];  // "/"

std::vector<Common::WString> SplitPathText(const Common::WString& text);
// The way back: "/" elements become "/" at the front and "///" inside.
Common::WString JoinPathElements(const std::vector<Common::WString>& elements);

// A path text with its elements, split once and shared by every matcher made for it.
struct ParsedPath {
  explicit ParsedPath(Common::WString path) : text(std::move(path)), elements(SplitPathText(text)) {}
  const Common::WString text;
  const std::vector<Common::WString> elements;
};

// Exact, or after the simple lower-case mapping of both (a name that does not map is unequal).
bool NamesEqual(const Common::WString& a, const Common::WString& b, bool case_sensitive);

// Consumes a path element by element.
class PathElementsMatcher : public Common::NonCopyable {
 public:
  // At the first element a name equal to the whole text consumes it all; else a name equal to the
  // element at the cursor consumes that one. False leaves the cursor where it was.
  virtual bool Match(const Common::WString& name, bool case_sensitive) = 0;
  virtual bool IsComplete() const = 0;
  // The names an exact Match would take now.
  virtual std::vector<Common::WString> NextNames() const = 0;
};

class BasicPathElementsMatcher final : public PathElementsMatcher {
 public:
  explicit BasicPathElementsMatcher(std::shared_ptr<const ParsedPath> path) : path_(std::move(path)) {}
  explicit BasicPathElementsMatcher(Common::WString text)
      : BasicPathElementsMatcher(std::make_shared<const ParsedPath>(std::move(text))) {}

  bool Match(const Common::WString& name, bool case_sensitive) override;
  bool IsComplete() const override { return cursor_ == path_->elements.size(); }
  std::vector<Common::WString> NextNames() const override;

 private:
  const std::shared_ptr<const ParsedPath> path_;
  size_t cursor_ = 0;
};

}  // namespace Human
}  // namespace Qarn

#endif  // VELRUN_QARN_HUMAN_PATH_TEXT_H_
