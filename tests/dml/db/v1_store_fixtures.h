// Version-1 store files for the tests: a store made as a core makes it (the repository's type for a
// descriptor over a file in a temporary directory, then a store of that type), and the rows and
// images the file holds, read with a plain SQLite handle.
#ifndef VELRUN_TESTS_DML_DB_V1_STORE_FIXTURES_H_
#define VELRUN_TESTS_DML_DB_V1_STORE_FIXTURES_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "dml/client/options/pattern_factory.h"
#include "dml/db/protocols_repository.h"
#include "dml/db/store_file_fixtures.h"
#include "dml/object_key.h"
#include "dml/stores/object_store_type.h"
#include "dml/support/dml_fixtures.h"
#include "fs/temp_dir.h"

namespace DmlTest {

inline const Dml::PatternFactory& V1Patterns() {
  static const std::unique_ptr<Dml::PatternFactory> patterns = Dml::NewPatternFactory();
  return *patterns;
}

// A store over "store.db3" in a directory of its own, opened through the descriptor `scheme` +
// path; it owns its type (and so the file) and, when asked, the directory.
class V1Store final : public Dml::ObjectStore {
 public:
  V1Store(std::shared_ptr<TempDir> dir, const std::string& scheme, const std::string& prefix = "")
      : dir_(std::move(dir)), scheme_(scheme), prefix_(prefix) {
    Open();
  }
  ~V1Store() override { Close(); }

  void Open() {
    type_ = Dml::Detail::StaticProtocolsRepository().CreateStoreType(Descriptor());
    store_ = type_->CreateStore(Por::Testing::F(), V1Patterns(), prefix_);
  }
  void Close() {
    store_.reset();
    type_.reset();
  }
  void Reopen() {
    Close();
    Open();
  }

  std::shared_ptr<Async::Job> BeginTransaction(std::unique_ptr<Dml::ObjectStoreTransaction>& out,
                                               Async::ActionHandler& handler) override {
    return store_->BeginTransaction(out, handler);
  }

  Common::WString Descriptor() const { return Common::FromUtf8(scheme_ + Path()); }
  std::string Path() const { return dir_->at("store.db3"); }
  Dml::ObjectStoreType& Type() { return *type_; }

 private:
  std::shared_ptr<TempDir> dir_;
  std::string scheme_;
  std::string prefix_;
  std::unique_ptr<Dml::ObjectStoreType> type_;
  std::unique_ptr<Dml::ObjectStore> store_;
};

// The id text of KeyedObject(n), and its first group as the rows below show it.
inline std::string IdText(uint32_t n) { return Common::Guid::ToString(Dml::GetObjectId(*KeyedObject(n))); }
inline std::string Short(uint32_t n) { return IdText(n).substr(0, 8); }

// Every row of the tuple table of `prefix`, as "Subject|Type|Predicate|Value|ValueType" with the
// subject's GUID shortened to its first group, in rowid order.
inline std::vector<std::string> TupleRows(const std::string& path, const std::string& prefix = "") {
  RawFile file(path);
  return file.Rows("SELECT substr(Subject, 1, 8) || substr(Subject, 37), Type, Predicate, Value, ValueType FROM " +
                   prefix + "BusinessObjects ORDER BY rowid");
}

}  // namespace DmlTest

#endif  // VELRUN_TESTS_DML_DB_V1_STORE_FIXTURES_H_
