// What the base stores read, counted process-wide: the rows a version-2 store's reads stepped and
// the objects an in-memory store's reads tested. Each read adds its total once, when it ends, so
// counting costs one atomic add per read. Tests read the counters before and after a call to check
// that its cost does not grow with the store.
#ifndef VELRUN_DML_DB_READ_WORK_H_
#define VELRUN_DML_DB_READ_WORK_H_

#include <cstdint>

namespace Dml {

struct ReadWork {
  uint64_t rows_stepped = 0;
  uint64_t objects_tested = 0;
};

ReadWork GetReadWork();
void AddRowsStepped(uint64_t rows);
void AddObjectsTested(uint64_t objects);

}  // namespace Dml

#endif  // VELRUN_DML_DB_READ_WORK_H_
