// The 32-bit hash of the SQL function "murmur" (MurmurHash3 x86_32, seed 1), in code and as the
// SQLite function, so that values hashed in SQL and in code agree.
#ifndef VELRUN_DATA_SQLITE_MURMUR_H_
#define VELRUN_DATA_SQLITE_MURMUR_H_

#include <cstddef>
#include <cstdint>

struct sqlite3_context;
struct sqlite3_value;

namespace Data {
namespace Sqlite {

// The hash's 32 bits as a signed number ("murmur" answers them unsigned).
int32_t Murmur3Hash(const void* data, size_t size);

// The entry point of "murmur": the hash of its one argument's bytes (a text's UTF-8 bytes, a
// number's text, no bytes for NULL) as an integer from 0 to 2^32 - 1; NULL for any other number of
// arguments. Never raises an SQL error.
void MurmurFunction(sqlite3_context* context, int count, sqlite3_value** arguments);

}  // namespace Sqlite
}  // namespace Data

#endif  // VELRUN_DATA_SQLITE_MURMUR_H_
