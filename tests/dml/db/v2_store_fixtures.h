// A version-2 store on a file of its own, made as a core makes it (the type of the descriptor, then
// the store with the empty name), for the store tests.
#ifndef VELRUN_TESTS_DML_DB_V2_STORE_FIXTURES_H_
#define VELRUN_TESTS_DML_DB_V2_STORE_FIXTURES_H_

#include <memory>
#include <string>

#include "common/text.h"
#include "dml/client/options/pattern_factory.h"
#include "dml/db/db_object_store.h"
#include "dml/db/protocols_repository.h"
#include "dml/support/dml_fixtures.h"
#include "fs/temp_dir.h"
#include "por/util/copy_unit.h"

namespace DmlTest {

inline Dml::ObjectPtr Copy(const Por::View::Unit& unit) { return Por::Util::CopyUnitShared(unit, Por::Testing::F()); }

// The type of a version-2 descriptor ("sqlite-v2://" or "large-sqlite-v2://", a path, definitions),
// from a core's protocol repository: the opened file's type, under the composite type when there
// are definitions.
inline std::unique_ptr<Dml::ObjectStoreType> OpenV2Type(const Common::WString& descriptor) {
  return Dml::Detail::StaticProtocolsRepository().CreateStoreType(descriptor);
}

inline const Dml::PatternFactory& NoPatterns() {
  static const std::unique_ptr<Dml::PatternFactory> patterns = Dml::NewPatternFactory();
  return *patterns;
}

// `reopen`: every BeginTransaction closes the file and opens it again first (no transaction of
// the store may be alive then).
class V2FileStore final : public Dml::ObjectStore {
 public:
  V2FileStore(Por::Construction::UnitFactory& factory, const Common::WString& scheme, bool reopen,
              const std::string& suffix = std::string())
      : factory_(factory), reopen_(reopen), path_(dir_.at("store.db3")), descriptor_(scheme + Common::FromUtf8(path_) + Common::FromUtf8(suffix)) {
    Reopen();
  }

  std::shared_ptr<Async::Job> BeginTransaction(std::unique_ptr<Dml::ObjectStoreTransaction>& out,
                                               Async::ActionHandler& handler) override {
    if (reopen_) Reopen();
    return store_->BeginTransaction(out, handler);
  }

  void Reopen() {
    store_.reset();
    type_.reset();
    type_ = OpenV2Type(descriptor_);
    store_ = type_->CreateStore(factory_, NoPatterns(), "");
  }
  void Close() {
    store_.reset();
    type_.reset();
  }

  const std::string& Path() const { return path_; }
  const TempDir& Dir() const { return dir_; }
  Dml::ObjectStoreType& Type() { return *type_; }
  Dml::ObjectStore& Inner() { return *store_; }
  // The file's one SQLite connection (the store's type must be a plain version-2 type).
  sqlite3* NativeHandle() {
    return dynamic_cast<Dml::DbObjectStoreType&>(*type_).Database().Open()->NativeHandle();
  }

 private:
  TempDir dir_;
  Por::Construction::UnitFactory& factory_;
  const bool reopen_;
  const std::string path_;
  const Common::WString descriptor_;
  std::unique_ptr<Dml::ObjectStoreType> type_;
  std::unique_ptr<Dml::ObjectStore> store_;
};

}  // namespace DmlTest

#endif  // VELRUN_TESTS_DML_DB_V2_STORE_FIXTURES_H_
