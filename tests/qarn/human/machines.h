// The tree of machines of the URL tests, on a scripted hierarchy:
//
//   top (top, shown "Top")
//   +- host1 (machine, shown "Host One")
//   |  +- C: (disk)              the first C: below host1
//   |  +- C: (disk, key "c2")
//   |  +- g1 (group)             a shadow group
//   |     +- D: (disk)
//   +- grp (group)
//   |  +- host2 (machine)
//   |     +- g2 (group)
//   |        +- C: (disk, key "c3")
//   +- ignored (machine, route type -1)
//
// Types: "machine" and "disk" serve their names with root type machine and shadow group; "disk2"
// serves "disk" with the same rules; "backup" is responsible for disks; "vm" is an expert; "rootish"
// serves "Root" from the fixed root top.
#ifndef VELRUN_TESTS_QARN_HUMAN_MACHINES_H_
#define VELRUN_TESTS_QARN_HUMAN_MACHINES_H_

#include "qarn/human/description.h"
#include "qarn/qlm/scripted_hierarchy.h"
#include "qarn/qlm/unit_forms.h"

namespace QarnTest {

using Por::Testing::Append;
using Por::Testing::Arr;
using Por::Testing::Bool;
using Por::Testing::Comp;
using Por::Testing::DW;
using Por::Testing::SDW;
using Por::Testing::Str;
using Por::Testing::UnitPtr;

inline UnitPtr Names(std::initializer_list<const char16_t*> names) {
  UnitPtr array = F().CreateArray();
  for (const char16_t* name : names) Append(*array, Str(name));
  return array;
}

inline UnitPtr MachineRules(std::initializer_list<const char16_t*> names) {
  return Comp({{"AlternativeNames", Names(names)},
               {"ResolveRoots", Names({u"machine"})},
               {"ResolveShadowLayer", Names({u"group"})}});
}

const ItemKey kTop(u"top", "top");
const ItemKey kHost1(u"host1", "machine");
const ItemKey kC1(u"c1", "disk");
const ItemKey kC2(u"c2", "disk");
const ItemKey kG1(u"g1", "group");
const ItemKey kD(u"d", "disk");
const ItemKey kGrp(u"grp", "group");
const ItemKey kHost2(u"host2", "machine");
const ItemKey kG2(u"g2", "group");
const ItemKey kC3(u"c3", "disk");
const ItemKey kIgnored(u"ignored", "machine");

// The keys of the items found.
class KeyCollector final : public Qarn::Qlm::ItemConsumer {
 public:
  bool OnItem(std::unique_ptr<Item> item) override {
    keys.push_back(item->GetKey());
    return false;
  }
  std::vector<ItemKey> keys;
};

// "protocol: path" per URL; answers true after `stop_after` (0: never).
class UrlLog final : public Qarn::Human::DescriptionConsumer {
 public:
  explicit UrlLog(size_t stop_after = 0) : stop_after_(stop_after) {}
  bool OnDescription(const Qarn::Human::Description& description) override {
    urls.push_back(Utf8(description.protocol) + ": " + Utf8(description.path));
    return urls.size() == stop_after_;
  }
  std::vector<std::string> urls;

 private:
  size_t stop_after_;
};

inline void AddMachines(ScriptedHierarchy& h) {
  h.AddType("top", {});
  h.AddType("group", {"top", "machine", "group"});
  h.AddType("machine", {"top", "group"}, MachineRules({u"machine"}));
  h.AddType("disk", {"machine", "group"}, MachineRules({u"disk"}));
  h.AddType("disk2", {"machine"}, MachineRules({u"disk"}));
  h.AddType("backup", {"machine"},
            Comp({{"AlternativeNames", Names({u"backup"})},
                  {"ResolveRoots", Names({u"machine"})},
                  {"ResolveShadowLayer", Names({u"group"})},
                  {"HumanResponsibiliyLayer", Names({u"disk"})}}));
  h.AddType("vm", {}, Comp({{"AlternativeNames", Names({u"vm"})}, {"ResolveExpert", Bool(true)}}));
  h.AddType("rootish", {},
            Comp({{"AlternativeNames", Names({u"Root"})},
                  {"FixedResolveRoots", Arr({Qarn::Qlm::KeyToUnit(kTop, F())})}}));
  h.Add(kTop, u"top", {}, nullptr, u"Top");
  h.Add(kHost1, u"host1", {kTop}, nullptr, u"Host One");
  h.Add(kC1, u"C:", {kHost1}, nullptr, u"C:");
  h.Add(kC2, u"C:", {kHost1}, nullptr, u"C:");
  h.Add(kG1, u"g1", {kHost1});
  h.Add(kD, u"D:", {kG1}, nullptr, u"D:");
  h.Add(kGrp, u"grp", {kTop});
  h.Add(kHost2, u"host2", {kGrp}, nullptr, u"Host Two");
  h.Add(kG2, u"g2", {kHost2});
  h.Add(kC3, u"C:", {kG2}, nullptr, u"C:");
  h.Add(kIgnored, u"ignored", {kTop}, Comp({{"HumanRouteType", SDW(-1)}}));
}

}  // namespace QarnTest

#endif  // VELRUN_TESTS_QARN_HUMAN_MACHINES_H_
