#include "dml/db/object_image_table.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "dml/client/options/errors.h"
#include "dml/db/sql_statements.h"
#include "dml/stores/run_in_turn.h"

namespace Dml {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("dml/db/object_image_table.cpp");

// The ids one statement of ReadMany reads: a read of many holds the images of one such chunk.
constexpr size_t kReadChunk = 500;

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

  // Hands the images of [begin, end) on in their order, when every id had exactly one entry.
  template <class Iterator>
  Common::Error Deliver(Iterator begin, Iterator end, ImageDataReader& reader) const {
    if (rows_.size() != static_cast<size_t>(end - begin)) return Errors::MakeObjectNotFoundMultiple(VELRUN_TAG(1));
    for (Iterator id = begin; id != end; ++id) {
      const auto row = rows_.find(*id);
      if (row != rows_.end()) reader.OnImage(*id, row->second);
    }
    return {};
  }

 private:
  std::map<Common::Guid, Image> rows_;
  int id_column_ = -1;
  int image_column_ = -1;
};

class CountReading final : public Data::RecordHandler {
 public:
  void OnRecord(const Data::Record& record) override { count = record.Int64(0); }
  int64_t count = -1;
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
      if (ids.size() <= kReadChunk) return ReadChunk(ids.begin(), ids.end(), reader);
      // Many ids are read a chunk at a time, once each is known to have a row: nothing is handed on
      // when one has none.
      if (std::set<Common::Guid>(ids.begin(), ids.end()).size() != ids.size())
        return Errors::MakeObjectNotFoundMultiple(VELRUN_TAG(2));
      for (size_t first = 0; first < ids.size(); first += kReadChunk) {
        const auto begin = ids.begin() + first;
        const auto end = ids.begin() + std::min(ids.size(), first + kReadChunk);
        CountReading count;
        std::unique_ptr<Data::Command> command = connection_.CreateCommand(
            "SELECT COUNT(DISTINCT ObjectID) FROM " + names_.imageTable + " WHERE ObjectID IN (" + IdList(begin, end) + ")");
        if (Common::Error error = ReadCommand(*command, count)) return error;
        if (count.count != end - begin) return Errors::MakeObjectNotFoundMultiple(VELRUN_TAG(3));
      }
      for (size_t first = 0; first < ids.size(); first += kReadChunk) {
        const auto end = ids.begin() + std::min(ids.size(), first + kReadChunk);
        if (Common::Error error = ReadChunk(ids.begin() + first, end, reader)) return error;
      }
      return Common::Error();
    }, handler);
  }

 private:
  Data::Command& Prepared(std::unique_ptr<Data::Command>& slot, const std::string& sql) {
    if (!slot) slot = connection_.CreateCommand(sql);
    return *slot;
  }

  using IdIterator = std::vector<Common::Guid>::const_iterator;

  // The images of [begin, end) with one statement, handed on in their order.
  Common::Error ReadChunk(IdIterator begin, IdIterator end, ImageDataReader& reader) {
    MultipleImageReading reading;
    std::unique_ptr<Data::Command> command = connection_.CreateCommand(
        "SELECT ObjectID, ObjectImage FROM " + names_.imageTable + " WHERE ObjectID IN (" + IdList(begin, end) + ")");
    if (Common::Error error = ReadCommand(*command, reading)) return error;
    return reading.Deliver(begin, end, reader);
  }

  // The ids as quoted GUID texts, the texts the statements bind, separated by commas.
  static std::string IdList(IdIterator begin, IdIterator end) {
    std::string list;
    list.reserve(static_cast<size_t>(end - begin) * (Common::Guid::kTextLength + 4));
    char text[Common::Guid::kTextLength + 1];
    for (IdIterator id = begin; id != end; ++id) {
      if (id != begin) list += ", ";
      list += '\'';
      list.append(Common::Guid::Format(text, *id), Common::Guid::kTextLength);
      list += '\'';
    }
    return list;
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
