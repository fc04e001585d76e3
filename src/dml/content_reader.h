// Dml::ContentReader: where a view of a core takes its messages from: the objects that match it
// now (static), or the changes committed since it was started (dynamic). Start activates it; a read
// before Start fails through its handler.
#ifndef VELRUN_DML_CONTENT_READER_H_
#define VELRUN_DML_CONTENT_READER_H_

#include "async/object_queue.h"
#include "dml/message.h"

namespace Dml {

class ContentReader : public Async::ObjectReader<Message> {
 public:
  virtual void Start() = 0;
};

}  // namespace Dml

#endif  // VELRUN_DML_CONTENT_READER_H_
