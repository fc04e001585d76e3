#include "dml/long_write_scope.h"

namespace Dml {
namespace {

thread_local int t_scopes = 0;

}  // namespace

LongWriteScope::LongWriteScope() { ++t_scopes; }

LongWriteScope::~LongWriteScope() { --t_scopes; }

bool LongWriteScope::Active() { return t_scopes > 0; }

}  // namespace Dml
