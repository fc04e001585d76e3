#include "qarn/human/resolution.h"

#include <gtest/gtest.h>

#include "qarn/human/machines.h"
#include "qarn/qlm/errors.h"

namespace {

using namespace QarnTest;
using Qarn::Human::Description;


class Resolution : public testing::Test {
 protected:
  void SetUp() override { AddMachines(h_); }

  // The keys found; the error in `error`.
  std::vector<ItemKey> Resolve(const Common::WString& protocol, const Common::WString& path,
                               const Qarn::Qlm::Options& options = nullptr, Common::Error* error = nullptr) {
    KeyCollector found;
    const Common::Error result = RunToEnd([&](Async::ActionHandler& handler) {
      return Qarn::Human::ResolveItemByDescription(Description{protocol, path}, options, found, h_, handler);
    });
    if (error != nullptr) {
      *error = result;
    } else {
      EXPECT_FALSE(result) << Utf8(Common::Error::ToText(result));
    }
    return found.keys;
  }

  ScriptedHierarchy h_;
};

using Keys = std::vector<ItemKey>;

TEST_F(Resolution, RootProtocol) {
  // From the hierarchy's root, display names first.
  EXPECT_EQ(Resolve(u"root", u"Host One/C:"), Keys{kC1});
  EXPECT_EQ(Resolve(u"root", u"host1/C:"), Keys{});
  // From "FixedHumanRoot", by names unless the options ask for display names.
  const Qarn::Qlm::Options fixed(Comp({{"FixedHumanRoot", Qarn::Qlm::KeyToUnit(kHost1, F())}}));
  EXPECT_EQ(Resolve(u"root", u"g1/D:", fixed), Keys{kD});
  EXPECT_EQ(Resolve(u"root", u"C:", fixed), Keys{kC1});
  const Qarn::Qlm::Options shown(
      Comp({{"FixedHumanRoot", Qarn::Qlm::KeyToUnit(kGrp, F())}, {"HumanMatchByDisplayName", Bool(true)}}));
  EXPECT_EQ(Resolve(u"root", u"Host Two", shown), Keys{kHost2});
  // "Root" is no root protocol: the types that name it resolve it.
  EXPECT_EQ(Resolve(u"Root", u"host1/C:"), Keys{kC1});
  EXPECT_EQ(Resolve(u"Root", u"Host One/C:"), Keys{});
}

TEST_F(Resolution, MalformedFixedRootEndsTheRequest) {
  Common::Error error;
  const Qarn::Qlm::Options bad(Comp({{"FixedHumanRoot", Str(u"top")}}));
  EXPECT_EQ(Resolve(u"root", u"host1", bad, &error), Keys{});
  EXPECT_EQ(error.GetCode(), 0xFA000Au);
}

TEST_F(Resolution, RootTypesWithShadowGroups) {
  EXPECT_EQ(Resolve(u"machine", u"host1"), Keys{kHost1});
  EXPECT_EQ(Resolve(u"disk", u"host1/C:"), Keys{kC1});
  EXPECT_EQ(Resolve(u"disk", u"host1\\C:"), Keys{kC1});
  EXPECT_EQ(Resolve(u"disk", u"host1/D:"), Keys{kD});
  EXPECT_EQ(Resolve(u"disk", u"host2/C:"), Keys{kC3});
  EXPECT_EQ(Resolve(u"disk", u"host1/E:"), Keys{});
  EXPECT_EQ(Resolve(u"unknown", u"host1"), Keys{});
  // An item with a negative route type is neither matched nor opened.
  EXPECT_EQ(Resolve(u"machine", u"ignored"), Keys{});
  // "disk" and "disk2" have equal rules: one candidate, so the machines are looked for once.
  const size_t before = h_.Count("resolve top");
  Resolve(u"disk", u"nowhere/C:");
  EXPECT_EQ(h_.Count("resolve top"), before + 1);
}

TEST_F(Resolution, ExpertTypesTakeTheWholePath) {
  const ItemKey vm(u"vms/alpha", "vm");
  h_.Add(vm, u"alpha");
  EXPECT_EQ(Resolve(u"vm", u"vms/alpha"), Keys{vm});
  EXPECT_EQ(Resolve(u"vm", u"vms/beta"), Keys{});
  EXPECT_EQ(h_.Count("resolve vms/beta"), 1u);
  // A provider failure names the key and the path.
  h_.Fail(ItemKey(u"broken", "vm"), Common::Error::Create(0x5C0003, 0x00070005));
  Common::Error error;
  Resolve(u"vm", u"broken", nullptr, &error);
  EXPECT_EQ(Codes(error), (std::vector<uint32_t>{0x014B000F, 0x00070005}));
  EXPECT_EQ(Utf8(error.GetText()),
            "QLM: The item provider has not properly resolved an item with key '('broken','vm')'. Report reason: QLM "
            "resolves item by path 'broken'.");
}

TEST(ResolutionProjection, ExpertKeyCarriesTheRootsProjection) {
  ScriptedHierarchy h;
  AddMachines(h);
  const ItemKey vm = Qarn::Qlm::WithProjection(ItemKey(u"vms/alpha", "vm"), "web");
  h.Add(vm, u"alpha");
  h.SetRoot(Qarn::Qlm::WithProjection(kTop, "web"));
  KeyCollector found;
  EXPECT_FALSE(RunToEnd([&](Async::ActionHandler& handler) {
    return Qarn::Human::ResolveItemByDescription(Description{u"vm", u"vms/alpha"}, nullptr, found, h, handler);
  }));
  EXPECT_EQ(found.keys, Keys{vm});
}

TEST(ResolutionGreedy, InitiatingItemsAllTriedButNoGoingBackBelow) {
  ScriptedHierarchy h;
  h.Add(ItemKey(u"top", "top"), u"top");
  h.Add(ItemKey(u"a1", "n"), u"a", {ItemKey(u"top", "top")});
  h.Add(ItemKey(u"a2", "n"), u"a", {ItemKey(u"top", "top")});
  h.Add(ItemKey(u"b1", "n"), u"b", {ItemKey(u"a2", "n")});
  h.Add(ItemKey(u"b2", "n"), u"b", {ItemKey(u"a2", "n")});
  h.Add(ItemKey(u"c", "n"), u"c", {ItemKey(u"b2", "n")});
  const Qarn::Qlm::Options by_name(Comp({{"HumanMatchByDisplayName", Bool(false)}}));
  auto resolve = [&](const Common::WString& path) {
    KeyCollector found;
    EXPECT_FALSE(RunToEnd([&](Async::ActionHandler& handler) {
      return Qarn::Human::ResolveItemByDescription(Description{u"root", path}, by_name, found, h, handler);
    }));
    return found.keys;
  };
  EXPECT_EQ(resolve(u"a/b"), Keys{ItemKey(u"b1", "n")});
  EXPECT_EQ(resolve(u"a/b/c"), Keys{});
}

TEST(ResolutionErrors, EmptyPathAndRulesWithoutRoots) {
  ScriptedHierarchy h;
  h.Add(ItemKey(u"top", "top"), u"top");
  h.AddType("disk", {}, Comp({{"AlternativeNames", Names({u"disk"})}}));
  h.AddType("machine", {}, MachineRules({u"machine"}));
  const std::tuple<const char16_t*, const char16_t*, uint32_t, std::string> cases[] = {
      {u"machine", u"", 0x014B000F, "Alternative path 'machine,' of the QLM item is invalid."},
      {u"disk", u"", 0x014B0019, "QLM: The extension of type 'disk' has no information about how to resolve the type."},
      {u"disk", u"a", 0x014B0019, "QLM: The extension of type 'disk' has no information about how to resolve the type."},
  };
  for (const auto& c : cases) {
    KeyCollector found;
    const Common::Error error = RunToEnd([&](Async::ActionHandler& handler) {
      return Qarn::Human::ResolveItemByDescription(Description{std::get<0>(c), std::get<1>(c)}, nullptr, found, h,
                                                   handler);
    });
    EXPECT_EQ(Codes(error), std::vector<uint32_t>{std::get<2>(c)});
    EXPECT_EQ(Utf8(error.GetText()), std::get<3>(c));
  }
}

TEST(ResolutionCycles, ShadowGroupsAmongTheirOwnDescendants) {
  ScriptedHierarchy h;
  h.AddType("top", {});
  h.AddType("group", {"top", "group"});
  h.AddType("machine", {"top", "group"}, MachineRules({u"machine"}));
  h.AddType("fixed", {}, Comp({{"AlternativeNames", Names({u"fixed"})},
                               {"FixedResolveRoots", Arr({Qarn::Qlm::KeyToUnit(kTop, F())})},
                               {"ResolveShadowLayer", Names({u"group"})}}));
  h.Add(kTop, u"top");
  h.Add(kHost1, u"host1", {kTop});
  // Two groups inside each other below the machine, one group inside itself at the top.
  h.Add(ItemKey(u"ga", "group"), u"ga", {kHost1, ItemKey(u"gb", "group")});
  h.Add(ItemKey(u"gb", "group"), u"gb", {ItemKey(u"ga", "group")});
  h.Add(ItemKey(u"gs", "group"), u"gs", {kTop, ItemKey(u"gs", "group")});
  for (const char16_t* protocol : {u"machine", u"fixed"}) {
    for (const char16_t* path : {u"host1/x", u"x"}) {
      KeyCollector found;
      EXPECT_FALSE(RunToEnd([&](Async::ActionHandler& handler) {
        return Qarn::Human::ResolveItemByDescription(Description{protocol, path}, nullptr, found, h, handler);
      }));
      EXPECT_TRUE(found.keys.empty());
    }
  }
  // Each shadow item opened once per walk.
  EXPECT_EQ(h.Count("children gs"), 4u);
  EXPECT_EQ(h.Count("children ga"), 2u);
}

TEST(ResolutionDepth, PathOfTenThousandElements) {
  ScriptedHierarchy h;
  const int kDepth = 10000;
  h.Add(ItemKey(u"top", "n"), u"top");
  Common::WString path;
  ItemKey parent(u"top", "n");
  for (int i = 0; i < kDepth; ++i) {
    const ItemKey key(Common::FromUtf8("k" + std::to_string(i)), "n");
    h.Add(key, u"\u00e9" + Common::FromUtf8(std::to_string(i)), {parent});
    path += (i == 0 ? u"" : u"/") + (u"\u00e9" + Common::FromUtf8(std::to_string(i)));
    parent = key;
  }
  const Qarn::Qlm::Options by_name(Comp({{"HumanMatchByDisplayName", Bool(false)}}));
  KeyCollector found;
  EXPECT_FALSE(RunToEnd([&](Async::ActionHandler& handler) {
    return Qarn::Human::ResolveItemByDescription(Description{u"root", path}, by_name, found, h, handler);
  }));
  EXPECT_EQ(found.keys, Keys{parent});
}

TEST_F(Resolution, CancelInFlight) {
  h_.SetMode(ScriptedHierarchy::Mode::kHeld);
  KeyCollector found;
  Async::WaitingHandler done(true);
  std::shared_ptr<Async::Job> job =
      Qarn::Human::ResolveItemByDescription(Description{u"disk", u"host1/C:"}, nullptr, found, h_, done);
  h_.WaitHeld(1);
  job->Cancel();
  EXPECT_TRUE(Async::IsCancelled(done.Wait(0)));
  EXPECT_TRUE(found.keys.empty());
}

}  // namespace
