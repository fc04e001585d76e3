#include "dml/db/table_names.h"

#include "common/types.h"
#include "dml/dml_error.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/db/table_names.cpp");

bool IsIdentifierStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

bool IsIdentifierPart(unsigned char c) { return IsIdentifierStart(c) || (c >= '0' && c <= '9') || c == '$'; }

const std::string& Checked(const std::string& prefix) {
  CheckStoreName(prefix);
  return prefix;
}

}  // namespace

bool IsValidStoreName(const std::string& name) {
  if (name.empty()) return true;
  if (!IsIdentifierStart(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name) {
    if (!IsIdentifierPart(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

void CheckStoreName(const std::string& name) {
  if (!IsValidStoreName(name)) {
    throw MakeError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::DmlInvalidStoreName, Common::WidenBytes(name));
  }
}

TableNamesV1::TableNamesV1(const std::string& prefix)
    : prefix(Checked(prefix)),
      tupleTable(prefix + "BusinessObjects"),
      tupleSpoIndex(prefix + "TupleSPOIndex"),
      tuplePosIndex(prefix + "TuplePOSIndex"),
      imageTable(prefix + "BusinessObjectImage"),
      imageIndex(prefix + "ImageIndex") {}

TableNamesV2::TableNamesV2(const std::string& prefix)
    : prefix(Checked(prefix)),
      predicateTable(prefix + "Predicate"),
      subjectTable(prefix + "Subject"),
      normTupleTable(prefix + "NormTuple"),
      indexedTuple(prefix + "IndexedTuple"),
      numericTupleTable(prefix + "NumericTuple"),
      stringTupleTable(prefix + "StringTuple"),
      indexedPredicateTable(prefix + "IndexedPredicate"),
      orderedPredicateTable(prefix + "OrderedPredicate") {}

TableNames::TableNames(const std::string& prefix) : prefix(Checked(prefix)), namesV1(prefix), namesV2(prefix) {}

}  // namespace Dml
