// Opens a local Dml database on a new "sqlite-v2://" file (or on the descriptor given as the first
// argument), creates three objects, reports the two red ones, subscribes to red objects and prints
// the changes the subscription reads after a create, an update and a delete; then closes the file,
// opens it again and reports the red objects it holds. Exits with 1 when anything differs from what
// is expected. The file's folder is removed at the end.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "async/job_control.h"
#include "async/semaphore.h"
#include "common/message_catalogue.h"
#include "common/text.h"
#include "dml/object_key.h"
#include "dml/server/core_dispatcher.h"
#include "dml/server/scoped_core_dispatcher.h"
#include "por/in_memory_unit_factory.h"
#include "por/string_trait.h"
#include "por/unit_value.h"
#include "por/util/copy_unit.h"
#include "por/util/diff.h"
#include "por/util/traits.h"
#include "por/util/properties.h"
#include "por/util/unit_to_text.h"

namespace {

Por::Construction::InMemoryUnitFactory& Factory() { return *Por::Construction::InMemoryUnitFactory::Instance(); }

// {"ID": <guid n> carrying "PrimaryKey", "Color": color}, an "Example::Item".
Dml::UnitPtr Item(uint32_t n, const Common::WString& color) {
  Por::Construction::UnitFactory& factory = Factory();
  std::unique_ptr<Por::Construction::Unit> item = factory.CreateComposite();
  Por::Construction::AddStringTrait(*item, Por::NameRef("Is"), u"Example::Item", factory);
  Common::Guid id{};
  id.data1 = n;
  std::unique_ptr<Por::Construction::Unit> key = factory.CreateGuid(id);
  Por::Util::AddFlagTrait(*key, Por::NameRef("PrimaryKey"), factory);
  Por::Util::AddProperty(*item, Por::NameRef("ID"), std::move(key), factory);
  Por::Util::AddProperty(*item, Por::NameRef("Color"), factory.CreateString(color), factory);
  return Dml::UnitPtr(std::move(item));
}

Dml::UnitPtr RedPattern() {
  std::unique_ptr<Por::Construction::Unit> pattern = Factory().CreateComposite();
  Por::Util::AddProperty(*pattern, Por::NameRef("Color"), Factory().CreateString(u"red"), Factory());
  return Dml::UnitPtr(std::move(pattern));
}

Common::Error Run(std::function<std::shared_ptr<Async::Job>(Async::ActionHandler&)> call) {
  Async::ActionAdaptor action(std::move(call));
  return Async::ExecuteSync(action);
}

std::string Text(const Por::View::Unit& unit) { return Common::ToUtf8(Por::Util::UnitToText(unit)); }

class Printer : public Dml::ReportReader, public Dml::SubscriptionReader {
 public:
  void OnReport(const Por::View::Unit& object) override { Add("report " + Text(object)); }
  void OnCreated(const Por::View::Unit& object) override { Add("created " + Text(object)); }
  void OnUpdated(const Por::View::Unit& key, const Por::View::Unit& diff) override {
    Add("updated " + Text(key) + " by " + Text(diff));
  }
  void OnDeleted(const Por::View::Unit& key) override { Add("deleted " + Text(key)); }

  std::vector<std::string> kinds;

 private:
  void Add(const std::string& line) {
    std::printf("  %s\n", line.c_str());
    kinds.push_back(line.substr(0, line.find(' ')));
  }
};

bool Check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  return ok;
}

// A new folder for the store file, removed when the example ends.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velrun-example-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Reports the red items of a database opened on `descriptor`.
bool ReportRed(const Common::WString& descriptor, size_t expected) {
  std::unique_ptr<Dml::ScopedCoreDispatcher> database = Dml::MakeScopedCoreDispatcher(descriptor, Factory());
  std::unique_ptr<Dml::PostOffice> office = database->GetCoreDispatcher()->CreatePostOffice();
  Printer report;
  bool ok = Check(!Run([&](Async::ActionHandler& h) { return office->Report(Dml::ViewSpec(RedPattern(), nullptr), report, h); }),
                  "report");
  return ok && Check(report.kinds.size() == expected, "the red items are there");
}

}  // namespace

int main(int argc, char** argv) {
  if (!Common::MessageCatalogue::LoadFile(VELRUN_CATALOGUE_FILE)) {
    std::fprintf(stderr, "cannot load the message catalogue\n");
    return 1;
  }
  ScratchFolder folder;
  Common::WString descriptor;
  if (argc > 1) {
    descriptor = Common::FromUtf8(argv[1]);
  } else if (!folder.path().empty()) {
    descriptor = u"sqlite-v2://" + Common::FromUtf8(folder.path() + "/example.db3");
  } else {
    std::fprintf(stderr, "cannot make a folder for the store file\n");
    return 1;
  }
  std::printf("database %s\n", Common::ToUtf8(descriptor).c_str());
  bool ok = true;
  try {
    std::unique_ptr<Dml::ScopedCoreDispatcher> database = Dml::MakeScopedCoreDispatcher(descriptor, Factory());
    Dml::CoreDispatcher& dispatcher = *database->GetCoreDispatcher();
    std::unique_ptr<Dml::ObjectRegistry> editor = dispatcher.CreateObjectEditor();
    std::unique_ptr<Dml::PostOffice> office = dispatcher.CreatePostOffice();

    const Dml::UnitPtr items[] = {Item(1, u"red"), Item(2, u"blue"), Item(3, u"red")};
    for (const Dml::UnitPtr& item : items) {
      ok &= Check(!Run([&](Async::ActionHandler& h) { return editor->Register(item, h); }), "create");
    }

    const Dml::ViewSpec red(RedPattern(), nullptr);
    Printer report;
    std::printf("report of the red items:\n");
    ok &= Check(!Run([&](Async::ActionHandler& h) { return office->Report(red, report, h); }), "report");
    ok &= Check(report.kinds.size() == 2, "two red items reported");

    Printer initial;
    std::unique_ptr<Dml::Subscription> subscription;
    std::printf("a subscription to the red items starts with:\n");
    ok &= Check(!Run([&](Async::ActionHandler& h) { return office->Subscribe(red, initial, subscription, h); }),
                "subscribe");

    const Dml::UnitPtr fourth = Item(4, u"red");
    ok &= Check(!Run([&](Async::ActionHandler& h) { return editor->Register(fourth, h); }), "create a red item");
    // The same colour with a size: an update of a matching object.
    std::unique_ptr<Por::Construction::Unit> sized = Por::Util::CopyUnit(*items[0], Factory());
    Por::Util::AddProperty(*sized, Por::NameRef("Size"), Factory().CreateDWord(7), Factory());
    const Dml::UnitPtr diff(Por::Util::CreatePackedDiff(*items[0], *sized, Factory()));
    const Dml::UnitPtr key1(Por::Util::CopyUnit(Dml::GetObjectKey(*items[0]), Factory()));
    ok &= Check(!Run([&](Async::ActionHandler& h) { return editor->Update(key1, diff, h); }), "update a red item");
    const Dml::UnitPtr key3(Por::Util::CopyUnit(Dml::GetObjectKey(*items[2]), Factory()));
    ok &= Check(!Run([&](Async::ActionHandler& h) { return editor->Unregister(key3, h); }), "delete a red item");

    Printer changes;
    std::printf("changes the subscription reads:\n");
    while (ok && changes.kinds.size() < 3) {
      ok &= Check(!Run([&](Async::ActionHandler& h) { return subscription->Read(changes, h); }), "read");
    }
    ok &= Check(changes.kinds == std::vector<std::string>{"created", "updated", "deleted"},
                "created, updated and deleted, in that order");
    subscription.reset();
    office.reset();
    editor.reset();
    database.reset();
    if (ok && descriptor.rfind(u"in-memory://", 0) != 0) {
      std::printf("the file opened again holds:\n");
      ok &= ReportRed(descriptor, 2);
    }
  } catch (const Common::Error& error) {
    std::printf("FAILED: %s\n", Common::ToUtf8(Common::Error::ToText(error)).c_str());
    return 1;
  }
  return ok ? 0 : 1;
}
