#include "dml/db/object_image_table.h"

#include <map>
#include <string>
#include <utility>

#include "dml/client/options/errors.h"
#include "dml/db/sql_statements.h"
#include "dml/stores/run_in_turn.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/db/object_image_table.cpp");

class SingleImageReading final : public Data::RecordHandler {
 public:
  explicit SingleImageReading(Image& image) : image_(image) {}
  void OnRecord(const Data::Record& record) override {
    const std::pair<const uint8_t*, size_t> bytes = record.BlobData(record.ColumnIndex("ObjectImage"));
    image_.assign(bytes.first, bytes.first + bytes.second);
  }

 private:
  Image& image_;
};

class MultipleImageReading final : public Data::RecordHandler {
 public:
  void OnRecord(const Data::Record& record) override {
    if (id_column_ < 0) {
      id_column_ = record.ColumnIndex("ObjectID");
      image_column_ = record.ColumnIndex("ObjectImage");
    }
    const std::pair<const uint8_t*, size_t> bytes = record.BlobData(image_column_);
    // A second row of one id is left out.
    rows_.emplace(record.Guid(id_column_), Image(bytes.first, bytes.first + bytes.second));
  }

  // Hands the images on in the order of `ids`, when every id had exactly one entry.
  Common::Error Deliver(const std::vector<Common::Guid>& ids, ImageDataReader& reader) const {
    if (rows_.size() != ids.size()) return Errors::MakeObjectNotFoundMultiple(VELRUN_TAG(1));
    for (const Common::Guid& id : ids) {
      const auto row = rows_.find(id);
      if (row != rows_.end()) reader.OnImage(id, row->second);
    }
    return {};
  }

 private:
  std::map<Common::Guid, Image> rows_;
  int id_column_ = -1;
  int image_column_ = -1;
};

class DbImageTable final : public ObjectImageTable {
 public:
  DbImageTable(Data::Connection& connection, const TableNamesV1& names) : connection_(connection), names_(names) {}

  std::shared_ptr<Async::Job> Delete(const Common::Guid& id, Async::ActionHandler& handler) override {
    return CompleteNow([&] {
      Data::Command& command = Prepared(delete_, "DELETE FROM " + names_.imageTable + " WHERE ObjectID=@object_id");
      Data::NamedParameters(command).SetGuid("@object_id", id);
      return ExecuteCommand(command);
    }, handler);
  }

  std::shared_ptr<Async::Job> Insert(const Common::Guid& id, const Image& image,
                                     Async::ActionHandler& handler) override {
    return CompleteNow([&] {
      Data::Command& command = Prepared(insert_, "INSERT INTO " + names_.imageTable +
                                                     "(ObjectID, ObjectImage) VALUES(@object_id, @object_image)");
      Data::NamedParameters(command).SetGuid("@object_id", id).SetBlob("@object_image", image);
      return ExecuteCommand(command);
    }, handler);
  }

  std::shared_ptr<Async::Job> Update(const Common::Guid& id, const Image& image,
                                     Async::ActionHandler& handler) override {
    return CompleteNow([&] {
      Data::Command& command = Prepared(
          update_, "UPDATE " + names_.imageTable + " SET ObjectImage=@object_image WHERE ObjectID=@object_id");
      Data::NamedParameters(command).SetGuid("@object_id", id).SetBlob("@object_image", image);
      return ExecuteCommand(command);
    }, handler);
  }

  std::shared_ptr<Async::Job> Read(const Common::Guid& id, Image& image, Async::ActionHandler& handler) override {
    return CompleteNow([&] {
      Data::Command& command =
          Prepared(read_, "SELECT ObjectImage FROM " + names_.imageTable + " WHERE ObjectID=@object_id");
      Data::NamedParameters(command).SetGuid("@object_id", id);
      SingleImageReading reading(image);
      return ReadCommand(command, reading);
    }, handler);
  }

  std::shared_ptr<Async::Job> Exists(const Common::Guid& id, bool& exists, Async::ActionHandler& handler) override {
    return CompleteNow([&] {
      Data::Command& command =
          Prepared(exists_, "SELECT 1 FROM " + names_.imageTable + " WHERE ObjectID=@object_id LIMIT 1");
      Data::NamedParameters(command).SetGuid("@object_id", id);
      ExistsReader reader;
      Common::Error error = ReadCommand(command, reader);
      exists = reader.Exists();
      return error;
    }, handler);
  }

  std::shared_ptr<Async::Job> ReadMany(const std::vector<Common::Guid>& ids, ImageDataReader& reader,
                                       Async::ActionHandler& handler) override {
    return CompleteNow([&] {
      MultipleImageReading reading;
      std::unique_ptr<Data::Command> command = connection_.CreateCommand(ReadManySql(ids));
      if (Common::Error error = ReadCommand(*command, reading)) return error;
      return reading.Deliver(ids, reader);
    }, handler);
  }

 private:
  Data::Command& Prepared(std::unique_ptr<Data::Command>& slot, const std::string& sql) {
    if (!slot) slot = connection_.CreateCommand(sql);
    return *slot;
  }

  // The ids as quoted GUID texts in one IN list; they are the texts the statements bind.
  std::string ReadManySql(const std::vector<Common::Guid>& ids) const {
    const std::string head = "SELECT ObjectID, ObjectImage FROM " + names_.imageTable + " WHERE ObjectID IN (";
    std::string sql;
    sql.reserve(head.size() + ids.size() * (Common::Guid::kTextLength + 4) + 1);
    sql += head;
    char text[Common::Guid::kTextLength + 1];
    for (size_t i = 0; i < ids.size(); ++i) {
      if (i != 0) sql += ", ";
      sql += '\'';
      sql.append(Common::Guid::Format(text, ids[i]), Common::Guid::kTextLength);
      sql += '\'';
    }
    sql += ')';
    return sql;
  }

  Data::Connection& connection_;
  const TableNamesV1 names_;
  std::unique_ptr<Data::Command> delete_;
  std::unique_ptr<Data::Command> insert_;
  std::unique_ptr<Data::Command> update_;
  std::unique_ptr<Data::Command> read_;
  std::unique_ptr<Data::Command> exists_;
};

}  // namespace

std::unique_ptr<ObjectImageTable> MakeDbImageTable(Data::Connection& connection, const TableNamesV1& names) {
  return std::make_unique<DbImageTable>(connection, names);
}

}  // namespace Dml
