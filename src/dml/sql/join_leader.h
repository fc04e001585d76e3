// The choice of the table that leads a join of tuple variables. SQLite keeps no statistics of the
// tuple tables, so among several variables that each fix one value it leads with the first one
// written, often a value most objects share (the type of an item rather than its own id), and then
// probes every object of it. When the recipient can count the rows of these look-ups (a few index
// steps each, up to a bound), the one with the fewest leads and the other look-ups of fixed values
// are read by subject. Hints change the plan alone: the subjects found and their order (the leading
// look-up's index gives them by subject) stay.
#ifndef VELRUN_DML_SQL_JOIN_LEADER_H_
#define VELRUN_DML_SQL_JOIN_LEADER_H_

#include <cstdint>
#include <vector>

#include "dml/sql/query_recipient.h"
#include "dml/sql/tuple_query.h"

namespace Dml {
namespace Tuples {

// Rows counted for each candidate: a look-up with fewer leads when the others have at least as many.
constexpr int64_t kJoinLeaderBound = 16;

// For each variable of a dialect-0 join, whether it follows the leader. Nothing follows when fewer
// than two variables fix a value, when a variable reads a value-indexed predicate (its own hint
// leads), or when no candidate is known to have fewer than kJoinLeaderBound rows; ties keep the
// first written.
std::vector<bool> FollowingVariables(const std::vector<const TupleVariable*>& variables,
                                     const SqlQueryRecipient& recipient);

}  // namespace Tuples
}  // namespace Dml

#endif  // VELRUN_DML_SQL_JOIN_LEADER_H_
