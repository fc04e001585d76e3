// The flat text of a unit: a Python-literal-like list with one line per flat tuple (predicate, type
// name, value), nested blocks for array values and for traits whose value is a whole unit:
//
//   [
//       ('.a', 'dword', 5),
//       ('.l', 'array', [
//       #0
//       [
//           ('', 'dword', 7),
//       ],
//       ###
//       ]),
//   ]
//
// Predicates are shown byte for byte (a byte is the character of its value); string values are
// decoded from UTF-8 and escaped for single quotes; numbers as stored; blobs and error forms in
// base64.
#ifndef VELRUN_POR_FLAT_FLAT_TEXT_H_
#define VELRUN_POR_FLAT_FLAT_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "common/types.h"
#include "por/construction.h"
#include "por/unit_factory.h"

namespace Por {
namespace Flat {

class PredicateDictionary;

// Where the renderer takes a unit's tuples and the names of the value types from.
class FlatTextSource {
 public:
  using TupleCallback = std::function<void(const std::string& predicate, int type, const void* data, size_t size)>;
  virtual ~FlatTextSource() = default;
  // The lower-case name of a value type code; throws for a code without one.
  virtual const std::string& TypeName(int type) = 0;
  // Each tuple of the unit in production order, its predicate as text.
  virtual void ForEachTuple(const View::Unit& unit, const TupleCallback& each) = 0;
};

struct FlatTextOptions {
  // Written at the start of every line.
  Common::WString align;
  // Written once per nesting level.
  Common::WString indent = Common::WString(4, u' ');
  // Empty: every tuple is written. Else false leaves the tuple (and what is nested in its value) out.
  std::function<bool(const std::string& predicate, uint32_t level)> filter;
};

// A failure (a value that does not read back, a failing filter) ends the rendering and propagates.
Common::WString RenderFlatText(const View::Unit& unit, const FlatTextOptions& options, FlatTextSource& source,
                               Construction::UnitFactory& factory);

// The source of ProduceUnitTuples over a dictionary, with the names NIL = "nil" ... "item_array".
class DictionaryTextSource final : public FlatTextSource {
 public:
  explicit DictionaryTextSource(PredicateDictionary& dictionary) : dictionary_(dictionary) {}
  const std::string& TypeName(int type) override;
  void ForEachTuple(const View::Unit& unit, const TupleCallback& each) override;

 private:
  PredicateDictionary& dictionary_;
};

}  // namespace Flat
}  // namespace Por

#endif  // VELRUN_POR_FLAT_FLAT_TEXT_H_
