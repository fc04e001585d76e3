#include "dml/sql/query_recipient.h"

#include <algorithm>

#include "common/number_format.h"
#include "common/token_replacer.h"
#include "dml/dml_error.h"
#include "por/flat/value_text.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/sql/query_recipient.cpp");

// Predicate ids of the seeded predicates that the store reads through their values, sorted.
constexpr uint32_t kValueIndexedPredicates[] = {6, 16, 17, 21, 25, 39, 40, 41};

[[noreturn]] void ThrowNotImplemented(Common::LineTag tag, const char* method) {
  throw Common::Error::CreateWithText(
      tag, 1, Core::FormatTokens(Common::CatalogueText(Common::Msg::DmlNotImplemented), method));
}

}  // namespace

SqlQueryRecipient::SqlQueryRecipient(const TableNamesV1& names)
    : dialect_(1), numeric_table_(Common::WidenBytes(names.tupleTable)), string_table_(numeric_table_) {}

SqlQueryRecipient::SqlQueryRecipient(const TableNamesV2& names)
    : dialect_(0),
      main_table_(Common::WidenBytes(names.normTupleTable)),
      numeric_table_(Common::WidenBytes(names.numericTupleTable)),
      string_table_(Common::WidenBytes(names.stringTupleTable)) {}

SqlQueryRecipient::SqlQueryRecipient(int dialect, const TableNames& names)
    : SqlQueryRecipient(names.namesV2) {
  if (dialect == 1) {
    dialect_ = 1;
    main_table_.clear();
    numeric_table_ = Common::WidenBytes(names.namesV1.tupleTable);
    string_table_ = numeric_table_;
  } else if (dialect != 0) {
    throw MakeError(VELRUN_TAG(1), ErrorCode::kGeneral, Common::Msg::DmlInvalidArgument);
  }
}

Common::WString SqlQueryRecipient::ValueKeyText(const Common::WString& value) const {
  std::string bytes;
  Por::Flat::StringToUtf8(value, bytes);
  return Common::DecimalWText(Hash(bytes.data(), static_cast<int>(bytes.size())));
}

int32_t SqlQueryRecipient::LookupPredicate(const std::string&) {
  ThrowNotImplemented(VELRUN_TAG(2), "SqlQueryRecipient::LookupPredicate");
}

int32_t SqlQueryRecipient::LookupSubject(const Common::Guid&) {
  ThrowNotImplemented(VELRUN_TAG(3), "SqlQueryRecipient::LookupSubject");
}

uint32_t SqlQueryRecipient::Hash(const char* bytes, int length) const {
  uint32_t h = 0;
  for (int i = 0; i < length; ++i) {
    uint32_t b = static_cast<unsigned char>(bytes[i]);
    h ^= b + 0x9E3779B9u + (h << 6) + (h >> 2);
  }
  return h;
}

bool SqlQueryRecipient::PrepareOrderedPredicate(int, const std::string&) { return true; }

int SqlQueryRecipient::ClassifyPredicate(const Common::WString& predicate_text) const {
  uint32_t id = 0;
  for (Common::WChar c : predicate_text) {
    unsigned char b = static_cast<unsigned char>(c & 0xFF);
    if (b < '0' || b > '9') break;
    id = id * 10 + (b - '0');
  }
  if (id == 1) return 0;
  return std::binary_search(std::begin(kValueIndexedPredicates), std::end(kValueIndexedPredicates), id) ? 2 : 1;
}

int64_t SqlQueryRecipient::CountValueRows(int32_t, int, const Common::WString&, int64_t) const { return -1; }

}  // namespace Dml
