// The unit construction text: a unit written as the chain of builder-cursor calls that builds it,
//
//   .Composite()
//     .Trait("Is").String("Tol::History::Plain::Activity").End()
//     .Property("State").DWord(5).End()
//   .End()
//
// and the interpreter that replays such text on a Por::Util::BuilderCursor. Store configurations
// hold their patterns in this form.
//
// Reading: statements are KEYWORD(ARGUMENT), each closed by ")"; the leading dot and white space
// between statements are optional. Quoted arguments open with any character and close with '"' or
// '\''; a doubled quote inside stands for one quote. Keywords: Composite, Array, End, Nil,
// Property, Trait, String, Boolean, Guid, Byte, SByte, Word, SWord, DWord, SDWord, QWord, SQWord
// (no Double, Blob or Error: the writer writes them, the reader refuses them). Errors are
// Common::Error with codes 1 (input is over), 2 (expected symbol not found), 3 (bad unsigned
// number), 6 (unknown statement), 7 (bad GUID), 8 (bad signed number); builder errors pass through;
// units nested deeper than Por::kMaxUnitNesting fail with Por::ModuleError 0xFA0001.
#ifndef VELRUN_POR_UTIL_CONSTRUCTION_TEXT_H_
#define VELRUN_POR_UTIL_CONSTRUCTION_TEXT_H_

#include <iosfwd>
#include <memory>
#include <vector>

#include "common/types.h"
#include "por/unit_factory.h"
#include "por/util/builder_cursor.h"

namespace UnitConstructorFormat {

// The strings a writing uses at every level: line prefix (also before the whole text), line
// suffix (also after the whole text), indentation unit, newline and quote.
struct FormatStrings {
  Common::WString line_prefix;
  Common::WString line_suffix;
  Common::WString indent = u"  ";
  Common::WString newline = u"\n";
  Common::WString quote = u"\"";
};

// Writes one unit at one nesting level; nested units get their own writer one level deeper, which
// appends to the same text (so a deep unit costs the size of its text, not that size at each level).
class UnitConstructionTextFormat : public Common::NonCopyable {
 public:
  UnitConstructionTextFormat(const Por::View::Unit& unit, int level, const FormatStrings& format)
      : unit_(unit), level_(level), format_(format), out_(own_) {}
  // The unit's statements up to and including its ".End()", without the outer prefix and suffix.
  Common::WString Render();

 private:
  class ValueWriter;

  UnitConstructionTextFormat(const Por::View::Unit& unit, int level, const FormatStrings& format,
                             Common::WString& out)
      : unit_(unit), level_(level), format_(format), out_(out) {}
  // Appends the statements to out_.
  void Write();
  void BreakLine();
  void WriteTraits();
  void NestedLine(const Common::WString& head, const Por::View::Unit& unit);
  Common::WString Quoted(const Common::WString& text) const;

  const Por::View::Unit& unit_;
  int level_;
  const FormatStrings& format_;
  bool multi_line_ = false;
  bool line_broken_ = false;
  bool traits_pending_ = true;
  Common::WString own_;  // the text, when this writer is the outermost
  Common::WString& out_;
};

// The text of a unit with the default format strings.
Common::WString WriteUnitConstructionText(const Por::View::Unit& unit);

// Runs the statements of `text` on `cursor`, writing the trace to `trace` when it is not null.
void InterpretUnitConstructionText(const Common::WString& text, Por::Util::BuilderCursor& cursor,
                                   std::ostream* trace);

}  // namespace UnitConstructorFormat

namespace Utils {

// A byte source: Read replaces the vector's content with the whole content of the source.
class DataReader : public Common::NonCopyable {
 public:
  virtual void Read(std::vector<char>& bytes) = 0;
};

// A byte sink: Write takes the bytes of one write.
class DataWriter : public Common::NonCopyable {
 public:
  virtual void Write(const std::vector<char>& bytes) = 0;
};

// A text or byte form of units.
class PorFormat : public Common::NonCopyable {
 public:
  // The unit the content describes, or null when it describes none.
  virtual std::unique_ptr<Por::Construction::Unit> Read(DataReader& reader,
                                                        Por::Construction::UnitFactory& factory) = 0;
  virtual void Write(const Por::View::Unit& unit, DataWriter& writer) = 0;
};

// Turns a unit read by a format into the unit handed out (ownership passes both ways).
class UnitPostProcessor : public Common::NonCopyable {
 public:
  virtual std::unique_ptr<Por::Construction::Unit> Process(std::unique_ptr<Por::Construction::Unit> unit,
                                                           Por::Construction::UnitFactory& factory) = 0;
};

// The construction text over data streams. Write puts the text as UTF-16LE code units (no
// byte-order mark, no terminator). Read takes either that form, recognised by the zero high byte
// of its first character, or one byte per character (the form of store configurations); it
// returns null when the text closed no root.
class UnitConstructionFormat final : public PorFormat {
 public:
  // With `verbose`, the interpreter's trace goes to standard output.
  explicit UnitConstructionFormat(bool verbose, std::unique_ptr<UnitPostProcessor> post_processor = nullptr)
      : verbose_(verbose), post_processor_(std::move(post_processor)) {}
  std::unique_ptr<Por::Construction::Unit> Read(DataReader& reader,
                                                Por::Construction::UnitFactory& factory) override;
  void Write(const Por::View::Unit& unit, DataWriter& writer) override;

 private:
  bool verbose_;
  std::unique_ptr<UnitPostProcessor> post_processor_;
};

}  // namespace Utils

#endif  // VELRUN_POR_UTIL_CONSTRUCTION_TEXT_H_
