#include "dml/stores/composite_results.h"

#include <gtest/gtest.h>

#include "dml/support/dml_fixtures.h"
#include "por/util/diff.h"
#include "por/util/patterns.h"

namespace {

using namespace Por::Testing;
using DmlTest::Share;
using Dml::ObjectPtr;

// Records the calls it receives as "B:<tag>" and "A:<tag>", the tag being the object's "n" or "-".
class Recorder : public Dml::StoreModificationResult {
 public:
  void SetBefore(const ObjectPtr& before) override { calls.push_back("B:" + Tag(before)); }
  void SetAfter(const ObjectPtr& after) override { calls.push_back("A:" + Tag(after)); }
  static std::string Tag(const ObjectPtr& object) {
    return object == nullptr ? "-" : std::to_string(static_cast<uint64_t>(Number(*object)));
  }
  static uint32_t Number(const Por::View::Unit& object);
  std::vector<std::string> calls;
};

ObjectPtr Obj(uint32_t n) { return Share(DmlTest::KeyedObject(n)); }

uint32_t Recorder::Number(const Por::View::Unit& object) {
  // Objects of these tests differ by their "n"; the patterns below tell them apart.
  for (uint32_t n = 0; n < 10; ++n) {
    if (Por::Util::MatchesPattern(object, *Comp({{"n", DW(n)}}))) return n;
  }
  return 99;
}

TEST(LastModificationResult, DeliversTheLatestImagesOfAnyComponent) {
  auto target = std::make_shared<Recorder>();
  auto last = std::make_shared<Dml::LastModificationResult>(target);
  last->SetBefore(Obj(1));  // first component
  last->SetAfter(nullptr);
  last->SetAfter(Obj(2));  // a later component reports only its after-image
  auto action = Dml::MakeDeliveryAction(last);
  last.reset();  // the action keeps the result
  EXPECT_TRUE(DmlTest::RunSync([&](Async::ActionHandler& h) { return action->Execute(h); }).IsEmpty());
  EXPECT_EQ(target->calls, (std::vector<std::string>{"B:1", "A:2"}));

  // Nothing reported before: the target still receives both calls.
  auto target2 = std::make_shared<Recorder>();
  Dml::LastModificationResult only_after(target2);
  only_after.SetAfter(Obj(3));
  only_after.Deliver();
  EXPECT_EQ(target2->calls, (std::vector<std::string>{"B:-", "A:3"}));

  // No caller result: nothing to deliver to.
  Dml::LastModificationResult untargeted(nullptr);
  untargeted.SetAfter(Obj(1));
  untargeted.Deliver();
}

TEST(LastModificationResult, AThrowingTargetFailsTheDeliveryAction) {
  class Throwing : public Dml::NullStoreModificationResult {
   public:
    void SetAfter(const ObjectPtr&) override { throw Common::Error::Create(0x21, 0xFC0011); }
  };
  auto last = std::make_shared<Dml::LastModificationResult>(std::make_shared<Throwing>());
  auto action = Dml::MakeDeliveryAction(last);
  EXPECT_TRUE(DmlTest::RunSync([&](Async::ActionHandler& h) { return action->Execute(h); }).HasCode(0xFC0011));
}

TEST(DelegatingStoreModificationResult, Acceptance) {
  enum Report { kNothing, kBeforeOnly, kAfterOnly, kBeforeAndAfter, kBeforeAndNull, kNullAfter };
  struct Case {
    const char* name;
    Dml::AcceptancePredicate predicate;
    Report report;
    bool accepted;
  };
  const Case cases[] = {
      {"CreateNothingReported", Dml::WasCreated, kNothing, false},
      {"CreateStored", Dml::WasCreated, kAfterOnly, true},
      {"CreateOverAnOldImage", Dml::WasCreated, kBeforeAndAfter, true},
      {"CreateNotStored", Dml::WasCreated, kNullAfter, false},
      {"UpdateKept", Dml::WasUpdated, kBeforeAndAfter, true},
      {"UpdateMovedOut", Dml::WasUpdated, kBeforeAndNull, false},
      {"UpdateWithoutBefore", Dml::WasUpdated, kAfterOnly, false},
      {"DeleteReported", Dml::WasDeleted, kBeforeAndNull, true},
      {"DeleteBeforeAlone", Dml::WasDeleted, kBeforeOnly, false},
      {"DeleteNothingHeld", Dml::WasDeleted, kNullAfter, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool accepted = true;  // construction clears it
    Dml::DelegatingStoreModificationResult result(&accepted, c.predicate);
    EXPECT_FALSE(accepted);
    if (c.report == kBeforeOnly || c.report == kBeforeAndAfter || c.report == kBeforeAndNull) result.SetBefore(Obj(1));
    if (c.report == kAfterOnly || c.report == kBeforeAndAfter) result.SetAfter(Obj(2));
    if (c.report == kBeforeAndNull || c.report == kNullAfter) result.SetAfter(nullptr);
    EXPECT_EQ(accepted, c.accepted);
  }
}

TEST(PatternsAwareModificationResult, HidesObjectsMatchingAPattern) {
  struct Case {
    const char* name;
    Dml::PatternList patterns;
    ObjectPtr after;
    bool matched;
    std::string forwarded_after;
  };
  const Case cases[] = {
      {"NoPatterns", {}, Obj(2), false, "A:2"},
      {"NoPatternsNull", {}, nullptr, false, "A:-"},
      {"MatchesTheSecond", {Share(Comp({{"n", DW(5)}})), Share(Comp({{"n", DW(2)}}))}, Obj(2), true, "A:-"},
      {"MatchesNone", {Share(Comp({{"n", DW(5)}}))}, Obj(2), false, "A:2"},
      {"NullEntriesSkipped", {nullptr, Share(Comp({{"n", DW(2)}}))}, Obj(2), true, "A:-"},
      {"NullAgainstAPattern", {Share(Comp({{"n", DW(5)}}))}, nullptr, false, "A:-"},
      {"NullAgainstMatchAll", {Share(Comp({{"n", DW(5)}})), Share(Nil())}, nullptr, false, "A:-"},
      {"NullAgainstNilWithTraits", {Share(With(Nil(), "Not", Nil()))}, nullptr, false, "A:-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto inner = std::make_shared<Recorder>();
    ObjectPtr matched;
    Dml::PatternsAwareModificationResult result(inner, c.patterns, &matched);
    result.SetBefore(Obj(1));
    result.SetAfter(c.after);
    EXPECT_EQ(matched != nullptr, c.matched);
    if (matched != nullptr) {
      EXPECT_EQ(matched, c.after);
    }
    EXPECT_EQ(inner->calls, (std::vector<std::string>{"B:1", c.forwarded_after}));
  }
}

TEST(UnitToMoveObserver, TurnsADroppedObjectIntoAMove) {
  UnitPtr diff = Por::Util::CreatePackedDiff(*DmlTest::KeyedObject(1), *DmlTest::KeyedObject(1, {{"v", DW(4)}}), F());
  auto last = std::make_shared<Recorder>();
  std::shared_ptr<Por::Construction::Unit> slot;
  Dml::UnitToMoveObserver observer(last, &slot, *diff, F());

  // A component that keeps the object: no move.
  observer.SetBefore(Obj(1));
  observer.SetAfter(Obj(3));
  EXPECT_EQ(slot, nullptr);
  // A component reporting a dropped object without a before-image of its own: the move is computed
  // from the last before-image any component reported.
  observer.SetAfter(nullptr);
  ASSERT_NE(slot, nullptr);
  EXPECT_TRUE(Por::Util::MatchesPattern(*slot, *Comp({{"n", DW(1)}, {"v", DW(4)}})));
  EXPECT_EQ(last->calls, (std::vector<std::string>{"B:1", "A:3", "A:1"}));

  // Nothing held before: a null after-image passes through and the slot keeps its content.
  std::shared_ptr<Por::Construction::Unit> empty_slot;
  Dml::UnitToMoveObserver fresh(last, &empty_slot, *diff, F());
  fresh.SetAfter(nullptr);
  EXPECT_EQ(empty_slot, nullptr);
}

TEST(UnitToMoveObserver, ADiffThatDoesNotApplyLeavesTheSlot) {
  UnitPtr not_packed = Comp({{"n", DW(4)}});
  std::shared_ptr<Por::Construction::Unit> slot;
  auto last = std::make_shared<Recorder>();
  Dml::UnitToMoveObserver observer(last, &slot, *not_packed, F());
  observer.SetBefore(Obj(1));
  try {
    observer.SetAfter(nullptr);
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& e) {
    EXPECT_EQ(e.GetCode(), 0xFA000Cu);
  }
  EXPECT_EQ(slot, nullptr);
}

}  // namespace
