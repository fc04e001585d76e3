// Keys and ids of Dml objects. The key of an object is found by a level-order search for the
// shallowest unit carrying the trait "PrimaryKey": a Nil trait value makes that unit itself the
// key, any other value is the key. The 16-byte id is a bare GUID key as it is, else the MD5 of the
// key's canonical byte stream without its own "DmlTimeStamp" property; restamping an object never
// changes its id. Trait values are never searched. Keys are references into the object: copy them
// to keep them.
#ifndef VELRUN_DML_OBJECT_KEY_H_
#define VELRUN_DML_OBJECT_KEY_H_

#include <utility>

#include "common/guid.h"
#include "por/view.h"

namespace Dml {

// The names these rules use.
extern const Por::NameRef kPrimaryKeyTrait;    // "PrimaryKey"
extern const Por::NameRef kForeignKeyTrait;    // "ForeignKey"
extern const Por::NameRef kTimeStampProperty;  // "DmlTimeStamp"

// The key unit, or null when no unit of the object carries "PrimaryKey" (the layers of the request
// side call this FindObjectKey).
const Por::View::Unit* ExtractKey(const Por::View::Unit& object);
bool HasObjectKey(const Por::View::Unit& object);
// The key unit; an object without a key throws Common::Error 0xFC000A "DML: Object identification
// cannot be found." ("TraceLevel" 1).
const Por::View::Unit& GetObjectKey(const Por::View::Unit& object);
// The path of property steps from the object down to the unit carrying the key trait ("" for the
// object itself) and the key unit; {"", null} without a key (LocateObjectKey of the request side).
std::pair<Common::WString, const Por::View::Unit*> GetObjectKeyPath(const Por::View::Unit& object);
// The unit itself carries "PrimaryKey" or "ForeignKey".
bool HasKeyTrait(const Por::View::Unit& unit);

Common::Guid GetIdByKey(const Por::View::Unit& key);
// GetIdByKey(GetObjectKey(object)): throws 0xFC000A without a key.
Common::Guid GetObjectId(const Por::View::Unit& object);

// Equality of the two units with their top-level "DmlTimeStamp" properties left out.
bool EqualIgnoringTimestamp(const Por::View::Unit& a, const Por::View::Unit& b);

}  // namespace Dml

#endif  // VELRUN_DML_OBJECT_KEY_H_
