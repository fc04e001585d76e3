// Resolution of an item by URL over a view's hierarchy. The protocol chooses the way:
//   "root" (exactly)  the path is walked from the view's root ("FixedHumanRoot" of the options, or
//                     the hierarchy's root with display names matched first);
//   expert types      types serving the protocol with "ResolveExpert" are asked for an item whose
//                     local id is the whole path (with the projection of the view's root);
//   any other         the path is walked from the roots of the types serving the protocol (one
//                     candidate per distinct set of rules, in type-id order).
// A walk starts at the initiating items (items of the root types, children of the fixed roots, with
// shadow-layer items opened up), then descends greedily: at each level the first child that matches
// the next element(s) is taken, and a failed descent does not go back.
//
// The caller's consumer receives the item found (as a rule one; see ResolveInitiating in the .cpp);
// the handler receives success whether or not one was found. A path that is empty fails with
// 0x014B000F "Alternative path '{0},{1}' of the QLM item is invalid.", rules without roots with
// 0x014B0019; errors of the hierarchy end the resolution. A shadow-layer item is opened at most once
// per walk, so parent links that make a cycle never keep a resolution going. The hierarchy and the
// consumer must outlive the job; the caller may drop the handle.
#ifndef VELRUN_QARN_HUMAN_RESOLUTION_H_
#define VELRUN_QARN_HUMAN_RESOLUTION_H_

#include <memory>

#include "qarn/human/description.h"
#include "qarn/qlm/hierarchy.h"

namespace Qarn {
namespace Human {

extern const Common::WChar kRootProtocol[];  // "root"

std::shared_ptr<Async::Job> ResolveItemByDescription(const Description& description, const Qlm::Options& options,
                                                     Qlm::ItemConsumer& consumer, Qlm::Hierarchy& hierarchy,
                                                     Async::ActionHandler& handler);

}  // namespace Human
}  // namespace Qarn

#endif  // VELRUN_QARN_HUMAN_RESOLUTION_H_
