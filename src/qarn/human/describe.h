// Description of an item as URLs: every URL under which an item can be named, per candidate
// protocol: the item's own type (unless its key carries the marker tag), every type that declares
// itself responsible for the item's type ("HumanResponsibiliyLayer"), then "root". For each
// candidate the item's routes are turned into paths under the candidate's rules, unless the rules
// name attributes holding a ready-made path ("HumanPathRefs") and the item has one. The URLs of one
// candidate reach the consumer ordered by route type, highest first (arrival order among equals);
// they are not deduplicated.
#ifndef VELRUN_QARN_HUMAN_DESCRIBE_H_
#define VELRUN_QARN_HUMAN_DESCRIBE_H_

#include <memory>
#include <optional>

#include "qarn/human/description.h"
#include "qarn/qlm/hierarchy.h"

namespace Qarn {
namespace Human {

// With `protocol`, only the candidates of that protocol and of the "HumanProtocols" of the types
// whose first alternative name it is. The handler receives success after the last candidate or once
// the consumer asked to stop, else the first error (URLs handed out stay handed out). The hierarchy
// and the consumer must outlive the job; the caller may drop the handle.
std::shared_ptr<Async::Job> DescribeItem(const Qlm::ItemKey& key, const Qlm::Options& options,
                                         DescriptionConsumer& consumer, Qlm::Hierarchy& hierarchy,
                                         Async::ActionHandler& handler,
                                         const std::optional<Common::WString>& protocol = std::nullopt);

}  // namespace Human
}  // namespace Qarn

#endif  // VELRUN_QARN_HUMAN_DESCRIBE_H_
