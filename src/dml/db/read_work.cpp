#include "dml/db/read_work.h"

#include <atomic>

namespace Dml {
namespace {

std::atomic<uint64_t> rows_stepped{0};
std::atomic<uint64_t> objects_tested{0};

}  // namespace

ReadWork GetReadWork() {
  ReadWork work;
  work.rows_stepped = rows_stepped.load(std::memory_order_relaxed);
  work.objects_tested = objects_tested.load(std::memory_order_relaxed);
  return work;
}

void AddRowsStepped(uint64_t rows) {
  if (rows != 0) rows_stepped.fetch_add(rows, std::memory_order_relaxed);
}

void AddObjectsTested(uint64_t objects) {
  if (objects != 0) objects_tested.fetch_add(objects, std::memory_order_relaxed);
}

}  // namespace Dml
