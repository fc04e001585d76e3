// Dml::LongWriteScope: marks the calling thread as running the store calls of one long write made of
// many transactions (the batches of a delete by pattern and the reads between them). While a scope
// stands, a store may let what it widened for one large transaction (a file's page cache) outlive
// that transaction for the next one to use; the first transaction of that store that ends outside
// every scope puts it back. A file store's commits also leave its log to grow longer before they
// ask for a checkpoint. Scopes nest; each thread counts its own.
#ifndef VELRUN_DML_LONG_WRITE_SCOPE_H_
#define VELRUN_DML_LONG_WRITE_SCOPE_H_

#include "common/types.h"

namespace Dml {

class LongWriteScope : public Common::NonCopyable {
 public:
  LongWriteScope();
  ~LongWriteScope();

  // A scope stands on the calling thread.
  static bool Active();
};

}  // namespace Dml

#endif  // VELRUN_DML_LONG_WRITE_SCOPE_H_
