// The entries of an indexed path against a set of (hash, id): through runs of collisions, removals
// that move the last entry, hashes held by one id and by most of them.
#include "dml/db/ids_by_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

using Model = std::set<std::pair<uint64_t, Common::Guid>>;

Common::Guid IdOf(uint32_t n) {
  Common::Guid id;
  id.data1 = n * 2654435761u;
  id.data2 = static_cast<uint16_t>(n);
  return id;
}

void ExpectSame(const Dml::IdsByHash& index, const Model& model, const std::vector<uint64_t>& hashes,
                const std::vector<Common::Guid>& ids) {
  ASSERT_EQ(index.size(), model.size());
  for (uint64_t hash : hashes) {
    std::vector<Common::Guid> listed;
    index.ForEach(hash, [&](const Common::Guid& id) { listed.push_back(id); });
    std::sort(listed.begin(), listed.end());
    std::vector<Common::Guid> expected;
    for (auto at = model.lower_bound({hash, Common::Guid()}); at != model.end() && at->first == hash; ++at)
      expected.push_back(at->second);
    ASSERT_EQ(listed, expected) << "hash " << hash;
    ASSERT_EQ(index.Count(hash), expected.size());
    for (const Common::Guid& id : ids) ASSERT_EQ(index.Contains(hash, id), model.count({hash, id}) != 0);
  }
}

// A table of mixes: few hashes over many ids (long lists, one hash held by most entries), many
// hashes over few ids; each drawn step adds or removes an entry, so removals hit list heads, tails
// and middles, and the last entry's move, in small tables whose probe runs wrap around.
TEST(IdsByHash, AgreesWithASetThroughEveryChange) {
  struct Mix {
    size_t hashes, ids;
    int add_in_ten;
  };
  for (const Mix mix : {Mix{3, 60, 6}, Mix{40, 5, 5}, Mix{25, 25, 7}, Mix{200, 3, 4}}) {
    SCOPED_TRACE(testing::Message() << mix.hashes << " hashes, " << mix.ids << " ids");
    std::mt19937 random(static_cast<unsigned>(mix.hashes * 31 + mix.ids));
    std::vector<uint64_t> hashes;
    for (size_t i = 0; i < mix.hashes; ++i) hashes.push_back((uint64_t{random()} << 32) | random());
    std::vector<Common::Guid> ids;
    for (uint32_t i = 0; i < mix.ids; ++i) ids.push_back(IdOf(i));
    Dml::IdsByHash index;
    Model model;
    for (int step = 0; step < 3000; ++step) {
      // Skewed: the first hash is drawn about half the time.
      const uint64_t hash = random() % 2 == 0 ? hashes[0] : hashes[random() % hashes.size()];
      const Common::Guid& id = ids[random() % ids.size()];
      if (static_cast<int>(random() % 10) < mix.add_in_ten) {
        ASSERT_EQ(index.Add(hash, id), model.emplace(hash, id).second);
      } else {
        ASSERT_EQ(index.Remove(hash, id), model.erase({hash, id}) != 0);
      }
      if (step % 13 == 0) ExpectSame(index, model, hashes, ids);
    }
    ExpectSame(index, model, hashes, ids);
    for (const auto& entry : Model(model)) ASSERT_TRUE(index.Remove(entry.first, entry.second));
    ExpectSame(index, {}, hashes, ids);
  }
}

// Hashes whose low bits agree land in one probe run of the hash table; removing from its middle
// must leave the rest findable.
TEST(IdsByHash, HashesSharingLowBitsStayFindable) {
  Dml::IdsByHash index;
  Model model;
  std::vector<uint64_t> hashes;
  for (uint64_t i = 0; i < 300; ++i) hashes.push_back(i << 40);
  std::vector<Common::Guid> ids = {IdOf(1), IdOf(2)};
  for (uint64_t hash : hashes) {
    for (const Common::Guid& id : ids) {
      ASSERT_TRUE(index.Add(hash, id));
      model.emplace(hash, id);
    }
  }
  for (size_t i = 0; i < hashes.size(); i += 3) {
    ASSERT_TRUE(index.Remove(hashes[i], ids[i % 2]));
    model.erase({hashes[i], ids[i % 2]});
  }
  ExpectSame(index, model, hashes, ids);
}

}  // namespace
