// The tree of many parents of the item tree benchmarks: item i (from 1) is child (i - 1) % 9 of item
// (i - 1) / 9, named "c0".."c8" under every parent (names repeat from parent to parent), shown as
// "shown c.."; the root is item 0. A chain of kChain items hangs under the root beside them. The
// items go into a local core BatchOperation by BatchOperation, kBatch creates each; the sizes come
// from VELRUN_BENCH_TREE_SIZES (comma-separated, default 10000,1000000).
#ifndef VELRUN_BENCH_QARN_MANY_PARENTS_H_
#define VELRUN_BENCH_QARN_MANY_PARENTS_H_

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async/job_control.h"
#include "async/semaphore.h"
#include "common/text.h"
#include "dml/client/options/key_patterns.h"
#include "dml/server/local_database.h"
#include "por/in_memory_unit_factory.h"
#include "por/util/arrays.h"
#include "por/util/properties.h"
#include "por/util/traits.h"
#include "qarn/qlm/unit_forms.h"

namespace ManyParents {

using Qarn::Qlm::ItemKey;

constexpr uint32_t kChildren = 9;
constexpr uint32_t kChain = 1000;
constexpr uint32_t kBatch = 10000;

inline Por::Construction::UnitFactory& F() { return *Por::Construction::InMemoryUnitFactory::Instance(); }

inline ItemKey Key(uint32_t i) { return ItemKey(Common::FromUtf8("n" + std::to_string(i)), "node"); }
inline Common::WString Name(uint32_t i) { return Common::FromUtf8("c" + std::to_string((i - 1) % kChildren)); }
inline uint32_t Parent(uint32_t i) { return (i - 1) / kChildren; }
inline uint32_t FirstChild(uint32_t i) { return i * kChildren + 1; }
inline ItemKey ChainKey(uint32_t i) { return ItemKey(Common::FromUtf8("chain" + std::to_string(i)), "node"); }

inline Common::Error Run(std::function<std::shared_ptr<Async::Job>(Async::ActionHandler&)> call) {
  Async::ActionAdaptor action(std::move(call));
  return Async::ExecuteSync(action);
}

inline std::vector<uint32_t> Sizes() {
  const char* list = std::getenv("VELRUN_BENCH_TREE_SIZES");
  std::string text = list != nullptr && list[0] != '\0' ? list : "10000,1000000";
  std::vector<uint32_t> sizes;
  for (size_t start = 0; start < text.size();) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) sizes.push_back(static_cast<uint32_t>(std::stoul(text.substr(start, comma - start))));
    start = comma + 1;
  }
  return sizes;
}

inline Dml::UnitPtr ItemObject(const ItemKey& key, const Common::WString& name, const ItemKey* parent) {
  const Qarn::Qlm::ReadOnlyItem item(key, name, parent ? std::vector<ItemKey>{*parent} : std::vector<ItemKey>{},
                                     u"shown " + name, nullptr);
  return Dml::UnitPtr(Qarn::Qlm::ItemToUnit(item, u"", F()));
}

inline std::unique_ptr<Por::Construction::Unit> Definition(const char16_t* type) {
  std::unique_ptr<Por::Construction::Unit> definition = F().CreateComposite();
  Por::Util::AddTrait(*definition, "Is", F().CreateString(u"Dml::Operation::Definition"), F());
  Por::Util::AddTrait(*definition, "Is", F().CreateString(type), F());
  return definition;
}

// A local core on a new store of `scheme`: in memory, or the file `name` in the folder `dir`.
inline Dml::LocalDatabase OpenStore(const std::string& scheme, const std::string& dir, const char* name) {
  Common::WString descriptor = Common::FromUtf8(scheme);
  if (scheme != "in-memory://") descriptor += Common::FromUtf8(dir + "/" + name);
  return Dml::OpenLocalDatabase(descriptor, F());
}

// The select by key of the item's object: its "ObjectID"-marked key (the store's read by key).
inline Dml::ViewSpec ByKey(const ItemKey& key) {
  const std::unique_ptr<Por::Construction::Unit> unit = Qarn::Qlm::KeyToUnit(key, F());
  return Dml::ViewSpec(std::shared_ptr<const Por::View::Unit>(Dml::MakeKeyPattern(*unit, F())), nullptr);
}

// Fills the core with the type, the tree of `size` items and the chain; false on a failed batch.
inline bool Fill(Dml::LocalDatabase& db, uint32_t size) {
  const Qarn::Qlm::ItemType type{"node", {"node"}, nullptr};
  if (Run([&](Async::ActionHandler& h) { return db.editor->Register(Qarn::Qlm::ItemTypeToUnit(type, F()), h); }))
    return false;
  const uint32_t total = size + kChain;
  for (uint32_t first = 0; first < total; first += kBatch) {
    std::unique_ptr<Por::Construction::Unit> operations = F().CreateArray();
    for (uint32_t n = first; n < first + kBatch && n < total; ++n) {
      std::unique_ptr<Por::Construction::Unit> create = Definition(u"Dml::Operation::CreateObject");
      Dml::UnitPtr object;
      if (n < size) {
        const ItemKey parent = n == 0 ? ItemKey() : Key(Parent(n));
        object = ItemObject(Key(n), n == 0 ? Common::WString(u"root") : Name(n), n == 0 ? nullptr : &parent);
      } else {
        const uint32_t c = n - size;
        const ItemKey parent = c == 0 ? Key(0) : ChainKey(c - 1);
        object = ItemObject(ChainKey(c), Common::FromUtf8("chain" + std::to_string(c)), &parent);
      }
      Por::Util::AddPropertyCopy(*create, "Object", *object, F());
      Por::Util::AppendArrayElement(*operations, std::move(create));
    }
    std::unique_ptr<Por::Construction::Unit> batch = Definition(u"Dml::Operation::BatchOperation");
    Por::Util::AddProperty(*batch, "Operations", std::move(operations), F());
    const Dml::UnitPtr shared(std::move(batch));
    if (Run([&](Async::ActionHandler& h) { return db.editor->Register(shared, h); })) return false;
  }
  return true;
}

}  // namespace ManyParents

#endif  // VELRUN_BENCH_QARN_MANY_PARENTS_H_
