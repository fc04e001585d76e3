// The object image table of version-1 store files: one row per stored object, its id (as GUID
// text) and its image, the object's canonical byte stream (por/util/binary_data.h). Version-1
// stores read objects only from here; their tuples serve to find them. The table never looks
// inside an image.
//
// Statements run on the calling thread and complete inside the call; jobs returned are empty.
#ifndef VELRUN_DML_DB_OBJECT_IMAGE_TABLE_H_
#define VELRUN_DML_DB_OBJECT_IMAGE_TABLE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "async/action.h"
#include "common/guid.h"
#include "data/database.h"
#include "dml/db/table_names.h"

namespace Dml {

using Image = std::vector<uint8_t>;

// Receives the images of ReadMany, in the order asked for.
class ImageDataReader : public Common::NonCopyable {
 public:
  virtual void OnImage(const Common::Guid& id, const Image& image) = 0;
};

class ObjectImageTable : public Common::NonCopyable {
 public:
  virtual ~ObjectImageTable() = default;
  // Removes the id's rows; none is no failure.
  virtual std::shared_ptr<Async::Job> Delete(const Common::Guid& id, Async::ActionHandler& handler) = 0;
  // Adds a row without looking for one of the same id (callers ask Exists first).
  virtual std::shared_ptr<Async::Job> Insert(const Common::Guid& id, const Image& image,
                                             Async::ActionHandler& handler) = 0;
  // Replaces the image of the id's rows; none is no failure.
  virtual std::shared_ptr<Async::Job> Update(const Common::Guid& id, const Image& image,
                                             Async::ActionHandler& handler) = 0;
  // The id's image into `image`; without a row `image` stays as it was (callers pass it empty).
  virtual std::shared_ptr<Async::Job> Read(const Common::Guid& id, Image& image, Async::ActionHandler& handler) = 0;
  // Whether the id has a row.
  virtual std::shared_ptr<Async::Job> Exists(const Common::Guid& id, bool& exists, Async::ActionHandler& handler) = 0;
  // The images of `ids`, handed to `reader` in the order of `ids` (many are read a few hundred at a
  // time, so that a read holds no more than those). When an id
  // has no row, or `ids` names one twice, nothing is handed on and the read fails with Dml error
  // 0xFC001B "DML: An object with ID 'multiple' cannot be found.". An exception from the reader
  // ends the read with it.
  virtual std::shared_ptr<Async::Job> ReadMany(const std::vector<Common::Guid>& ids, ImageDataReader& reader,
                                               Async::ActionHandler& handler) = 0;
};

// The table of `names` over `connection` (borrowed; it outlives the table). The table prepares each
// statement at its first use and keeps it.
std::unique_ptr<ObjectImageTable> MakeDbImageTable(Data::Connection& connection, const TableNamesV1& names);

}  // namespace Dml

#endif  // VELRUN_DML_DB_OBJECT_IMAGE_TABLE_H_
