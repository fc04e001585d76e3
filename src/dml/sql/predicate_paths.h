// The small texts that the version-1 tuple rows and the tuple queries share: predicate paths inside
// an object, node ids, element indexes, the predicate of a node's own value, and the subject text
// under which a version-1 store keeps the rows of one object.
//
// A predicate path is made of steps in walk order: "." and a property name, or "^" and a trait
// name; the root is the empty path. Inside a name every "." and "^" is doubled (property a.b gives
// .a..b). Names are narrow and widened byte by byte; where bytes are needed again (SQL texts,
// recipients), each UTF-16 unit keeps its low byte.
#ifndef VELRUN_DML_SQL_PREDICATE_PATHS_H_
#define VELRUN_DML_SQL_PREDICATE_PATHS_H_

#include <cstdint>
#include <string>

#include "common/guid.h"
#include "common/types.h"
#include "por/name_ref.h"

namespace Dml {

// The predicate of a node's own value.
extern const Common::WChar kValuePredicate[];  // "value"

constexpr Common::WChar kPropertySeparator = u'.';
constexpr Common::WChar kTraitSeparator = u'^';

// `path`, the separator and the name with its "." and "^" doubled.
Common::WString AppendPathStep(const Common::WString& path, const Por::NameRef& name, Common::WChar separator);
void AppendPathStepInPlace(Common::WString& path, const Por::NameRef& name, Common::WChar separator);
// The same step in the form the second schema's rows hold: "." and "^" inside the name written as
// "&dot;" and "&roof;".
Common::WString AppendEscapedPathStep(const Common::WString& path, const Por::NameRef& name, Common::WChar separator);

// A path of doubled names (as above) in the form the second schema's rows hold. Separators pair
// from the left: a doubled one is one character of the name.
Common::WString EscapedPredicatePath(const Common::WString& path);

// Cuts the last step: scanning from the end, a separator preceded by the same character is a
// doubled pair and both are skipped; the path is cut at the first single separator (which goes
// with the step), or emptied when there is none. False, changing nothing, on the empty path.
// A name that ends in a separator character cannot be told from a step that begins with one
// (.a...b is both a.|b and a|.b), and this rule reads it as the latter; walkers that built the
// path keep its lengths instead of cutting it.
bool RemoveLastPathStep(Common::WString& path);

// The node id text of `counter` (decimal, no leading zeros); the counter is then incremented.
std::string NextIndexText(uint32_t& counter);

// Exactly ten decimal digits with leading zeros (12 gives 0000000012).
std::string ElementCountText(uint32_t index);

// Each UTF-16 unit's low byte, and back.
std::string NarrowPath(const Common::WString& path);
Common::WString WidenPath(const std::string& path);

// The version-1 subject text: the GUID's 36-character text, "-" and the suffix.
std::string MakeSubjectText(const Common::Guid& guid, const std::string& suffix);
// The GUID at the start of a subject text; whatever follows its 36 characters is ignored. A text
// that does not begin with a GUID gives the all-zero GUID.
Common::Guid GuidFromSubjectText(const std::string& text);

}  // namespace Dml

#endif  // VELRUN_DML_SQL_PREDICATE_PATHS_H_
