// The content readers of a core's views: static (the objects that match the view now, read from
// the core's data source) and dynamic (the changes posted to the core's notification dispatcher
// since Start, filtered by halves through the view's pattern), optionally masked.
#ifndef VELRUN_DML_SERVER_CONTENT_READERS_H_
#define VELRUN_DML_SERVER_CONTENT_READERS_H_

#include <memory>

#include "dml/client/options/pattern_factory.h"
#include "dml/content_reader.h"
#include "dml/server/core_storage.h"
#include "dml/server/message_dispatcher.h"
#include "por/mask.h"

namespace Dml {

// Before Start a read fails with 0xFC002C "DML: Static content reader was not activated.". The
// source and the request are borrowed and must outlive the reader.
std::unique_ptr<ContentReader> MakeStaticContentReader(DataSource& source, const ReportSpecification& request);

// Before Start a read fails with 0xFC002D "DML: Dynamic content reader was not activated.". Start
// registers the reader's queue with `registry` (borrowed); destroying a started reader removes it.
// With a mask every message a read hands over is masked first.
std::unique_ptr<ContentReader> MakeDynamicContentReader(ConsumerRegistry& registry,
                                                        std::unique_ptr<ObjectPattern> pattern,
                                                        std::shared_ptr<Por::Mask> mask);

}  // namespace Dml

#endif  // VELRUN_DML_SERVER_CONTENT_READERS_H_
