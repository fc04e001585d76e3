#include "dml/db/v2_command_set.h"

#include <cstring>

namespace Dml {
namespace {

enum class Table { kPrefix, kSubject, kPredicate };

struct StatementText {
  const char* name;
  const char* before;
  Table table;
  const char* after;
};

// Indexed by V2Statement.
constexpr StatementText kStatements[kV2StatementCount] = {
    {"InsertTuple", "INSERT INTO ", Table::kPrefix,
     "NormTuple(Subject, Predicate, Value, ValueType) VALUES(@subject, @predicate, @value, @value_type);"},
    {"UpdateTuple", "UPDATE ", Table::kPrefix,
     "NormTuple SET Value = @value, ValueType = @value_type WHERE Subject = @subject AND Predicate = @predicate;"},
    {"DeleteTuple", "DELETE FROM ", Table::kPrefix,
     "NormTuple WHERE Subject = @subject AND Predicate = @predicate AND Value = @value AND ValueType = @value_type;"},
    {"InsertNumericTuple", "INSERT INTO ", Table::kPrefix,
     "NumericTuple(Subject, Predicate, Value, ValueType) VALUES(@subject, @predicate, @value, @value_type);"},
    {"UpdateNumericTuple", "UPDATE ", Table::kPrefix,
     "NumericTuple SET Value = @value, ValueType = @value_type WHERE Subject = @subject AND Predicate = @predicate;"},
    {"DeleteNumericTuple", "DELETE FROM ", Table::kPrefix,
     "NumericTuple WHERE Subject = @subject AND Predicate = @predicate AND Value = @value AND ValueType = "
     "@value_type;"},
    {"InsertStringTuple", "INSERT INTO ", Table::kPrefix,
     "NumericTuple(Subject, Predicate, Value, ValueType) VALUES(@subject, @predicate, murmur(@value), @value_type);"},
    {"UpdateStringTuple", "UPDATE ", Table::kPrefix,
     "NumericTuple SET Value = murmur(@value), ValueType = @value_type WHERE Subject = @subject AND Predicate = "
     "@predicate;"},
    {"DeleteStringTuple", "DELETE FROM ", Table::kPrefix,
     "NumericTuple WHERE Subject = @subject AND Predicate = @predicate AND Value = murmur(@value) AND ValueType = "
     "@value_type;"},
    {"InsertOrderedTuple", "INSERT INTO ", Table::kPrefix,
     "StringTuple(Subject, Predicate, Value, ValueType) VALUES(@subject, @predicate, @value, @value_type);"},
    {"UpdateOrderedTuple", "UPDATE ", Table::kPrefix,
     "StringTuple SET Value = @value, ValueType = @value_type WHERE Subject = @subject AND Predicate = @predicate;"},
    {"DeleteOrderedTuple", "DELETE FROM ", Table::kPrefix,
     "StringTuple WHERE Subject = @subject AND Predicate = @predicate AND Value = @value AND ValueType = "
     "@value_type;"},
    {"DeleteBySubject", "DELETE FROM ", Table::kPrefix, "NormTuple WHERE Subject = @subject;"},
    {"DeleteNumericBySubject", "DELETE FROM ", Table::kPrefix, "NumericTuple WHERE Subject = @subject;"},
    {"DeleteStringBySubject", "DELETE FROM ", Table::kPrefix, "StringTuple WHERE Subject = @subject;"},
    {"DeleteSubject", "DELETE FROM ", Table::kSubject, " WHERE id = @subject;"},
    {"SelectBySubject", "SELECT Subject, Predicate, Value, ValueType FROM ", Table::kPrefix,
     "NormTuple WHERE Subject = @subject;"},
    {"InsertSubject", "INSERT INTO ", Table::kSubject, " VALUES (@id, @value);"},
    {"InsertPredicate", "INSERT INTO ", Table::kPredicate, " VALUES (@id, @value);"},
    {"DeleteTuplesOfPredicate", "DELETE FROM ", Table::kPrefix,
     "NormTuple WHERE Subject = @subject AND Predicate = @predicate;"},
    {"DeleteNumericTuplesOfPredicate", "DELETE FROM ", Table::kPrefix,
     "NumericTuple WHERE Subject = @subject AND Predicate = @predicate;"},
    {"DeleteOrderedTuplesOfPredicate", "DELETE FROM ", Table::kPrefix,
     "StringTuple WHERE Subject = @subject AND Predicate = @predicate;"},
};

bool InRange(int code) { return code >= 0 && code <= 33; }

}  // namespace

const char* V2StatementName(V2Statement statement) { return kStatements[static_cast<size_t>(statement)].name; }

std::string V2CommandSet::Text(V2Statement statement) const {
  const StatementText& s = kStatements[static_cast<size_t>(statement)];
  const std::string& table =
      s.table == Table::kPrefix ? names_.prefix : s.table == Table::kSubject ? names_.subjectTable : names_.predicateTable;
  return s.before + table + s.after;
}

void V2CommandSet::Register(Data::CommandRegistry& registry) {
  for (size_t i = 0; i < kV2StatementCount; ++i) {
    V2Statement statement = static_cast<V2Statement>(i);
    registry.Define(V2StatementName(statement), Text(statement));
  }
}

V2Commands::V2Commands(Data::CommandRegistry& set) {
  for (size_t i = 0; i < kV2StatementCount; ++i) {
    commands_[i] = set.Command(V2StatementName(static_cast<V2Statement>(i))).get();
    Parameters& parameters = parameters_[i];
    const int count = commands_[i]->ParameterCount();
    for (int index = 1; index <= count; ++index) {
      const char* name = commands_[i]->ParameterName(index);
      if (std::strcmp(name, "@subject") == 0) {
        parameters.subject = index;
      } else if (std::strcmp(name, "@predicate") == 0) {
        parameters.predicate = index;
      } else if (std::strcmp(name, "@value") == 0) {
        parameters.value = index;
      } else if (std::strcmp(name, "@value_type") == 0) {
        parameters.value_type = index;
      } else if (std::strcmp(name, "@id") == 0) {
        parameters.id = index;
      }
    }
  }
}

std::shared_ptr<const V2Commands> KeptV2Commands::Take(Data::CommandRegistry& registry, const TableNamesV2& names) {
  V2CommandSet set(names);
  std::shared_ptr<Data::CommandRegistry> used = registry.UseSet(set);
  std::shared_ptr<const V2Commands> commands;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (commands_ == nullptr || set_.lock() != used) {
      commands_ = std::make_shared<const V2Commands>(*used);
      set_ = used;
    }
    commands = commands_;
  }
  const V2Commands* taken = commands.get();
  return std::shared_ptr<const V2Commands>(taken, [commands = std::move(commands), used = std::move(used)](
                                                      const V2Commands*) mutable {
    commands.reset();
    used.reset();
  });
}

std::string DoubleIndexValueSql() {
  // SQLite reads "1e999" as an infinity but not "inf".
  return "CASE Value WHEN 'inf' THEN '9e999' WHEN '-inf' THEN '-9e999' ELSE Value END";
}

std::string DoubleIndexFilterSql() { return "Value NOT LIKE 'nan%' AND Value NOT LIKE '-nan%'"; }

std::string CopyDoubleIndexRowsSql(const std::string& prefix, const std::string& predicate_filter) {
  return "INSERT INTO " + prefix + "NumericTuple (Subject, Predicate, Value, ValueType) SELECT Subject, Predicate, " +
         DoubleIndexValueSql() + ", ValueType FROM " + prefix + "NormTuple WHERE Predicate " + predicate_filter +
         " AND ValueType IN(10,28) AND " + DoubleIndexFilterSql() + ";";
}

bool IsBlobBoundType(int code) {
  if (!InRange(code)) return false;
  int scalar = code >= 18 ? code - 18 : code;
  return scalar == 11 || scalar == 14 || (code == 15) || (code == 17);
}

bool IsNumericIndexType(int code) {
  if (!InRange(code)) return false;
  int scalar = code >= 18 ? code - 18 : code;
  return scalar >= 1 && scalar <= 10;
}

bool IsStringIndexType(int code) { return code == 12 || code == 13 || code == 30 || code == 31; }

}  // namespace Dml
