// Construction keywords: the process-wide registry of named builder functions through which classes
// describe their schema with the builder cursor (registered at load time, kept for the process).
#ifndef VELRUN_POR_UTIL_CONSTRUCTION_KEYWORDS_H_
#define VELRUN_POR_UTIL_CONSTRUCTION_KEYWORDS_H_

#include <map>
#include <mutex>

#include "por/util/builder_cursor.h"

namespace Por {
namespace Util {

// Adds its steps to the cursor and returns it.
using ConstructionKeyword = BuilderCursor (*)(BuilderCursor cursor);

class ConstructionDynamicContext : public Common::NonCopyable {
 public:
  // Created on first use, never destroyed (registrations run from static initializers of any
  // translation unit, and lookups may come from exit handlers).
  static ConstructionDynamicContext& Instance();

  // A later registration of the keyword replaces the earlier one.
  void Register(const Common::WString& keyword, ConstructionKeyword function);
  // The function of the keyword, or null.
  ConstructionKeyword Find(const Common::WString& keyword) const;

 private:
  mutable std::mutex mutex_;
  std::map<Common::WString, ConstructionKeyword> keywords_;
};

inline void RegisterConstructionKeyword(const Common::WString& keyword, ConstructionKeyword function) {
  ConstructionDynamicContext::Instance().Register(keyword, function);
}

}  // namespace Util
}  // namespace Por

#endif  // VELRUN_POR_UTIL_CONSTRUCTION_KEYWORDS_H_
