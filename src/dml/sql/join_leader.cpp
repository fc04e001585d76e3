#include "dml/sql/join_leader.h"

namespace Dml {
namespace Tuples {

std::vector<bool> FollowingVariables(const std::vector<const TupleVariable*>& variables,
                                     const SqlQueryRecipient& recipient) {
  std::vector<bool> follows(variables.size(), false);
  if (recipient.Dialect() != 0 || variables.size() < 2) return follows;
  std::vector<size_t> candidates;
  for (size_t i = 0; i < variables.size(); ++i) {
    const TupleVariable& variable = *variables[i];
    int index_class = variable.IndexClass(recipient);
    if (index_class == 2) return follows;
    if (index_class == 1 && variable.Seek() != nullptr && !variable.ReadsStringTable(recipient))
      candidates.push_back(i);
  }
  if (candidates.size() < 2) return follows;
  size_t leader = variables.size();
  int64_t fewest = kJoinLeaderBound;
  for (size_t i : candidates) {
    const TupleVariable::ValueSeek& seek = *variables[i]->Seek();
    int64_t rows = recipient.CountValueRows(seek.predicate, seek.value_type, seek.value, kJoinLeaderBound);
    if (rows >= 0 && rows < fewest) {
      fewest = rows;
      leader = i;
      if (rows == 0) break;
    }
  }
  if (leader == variables.size()) return follows;
  for (size_t i : candidates) follows[i] = i != leader;
  return follows;
}

}  // namespace Tuples
}  // namespace Dml
