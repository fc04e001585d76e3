// The shared types of the URL layer of the item tree: a URL (a protocol and a path text), the rules
// by which a protocol's paths are resolved and written, and the receivers of written paths and URLs.
#ifndef VELRUN_QARN_HUMAN_DESCRIPTION_H_
#define VELRUN_QARN_HUMAN_DESCRIPTION_H_

#include <string>
#include <vector>

#include "qarn/qlm/item_key.h"

namespace Qarn {
namespace Human {

// An item URL: "machine" and "host1/C:", for example.
struct Description {
  Common::WString protocol;
  Common::WString path;
};

// How the paths of one protocol start and what they leave out. A path starts at an item of one of
// the root types, or below one of the fixed roots; items of shadow-layer types do not appear in it.
struct ResolveRules {
  std::vector<Qlm::ItemKey> fixed_roots;
  std::vector<std::string> root_types;
  std::vector<std::string> shadow_layer;
  bool match_by_display_name = false;
  // Item attributes that hold a ready-made path text.
  std::vector<Common::WString> path_refs;
};

// One candidate of a resolution or a description.
struct ProtocolRules {
  Common::WString protocol;
  ResolveRules rules;
};

class DescriptionConsumer : public Common::NonCopyable {
 public:
  // True asks for no more URLs.
  virtual bool OnDescription(const Description& description) = 0;
};

class PathProcessor : public Common::NonCopyable {
 public:
  // True asks for no more paths.
  virtual bool OnPath(const Common::WString& path, int32_t route_type) = 0;
};

}  // namespace Human
}  // namespace Qarn

#endif  // VELRUN_QARN_HUMAN_DESCRIPTION_H_
