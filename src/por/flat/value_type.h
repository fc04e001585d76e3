// Por::Flat::ValueType: the value type codes of flat tuples, as the tuple stores keep them and the
// Python module publishes them (NIL = 0 ... ITEM_ARRAY = 33).
#ifndef VELRUN_POR_FLAT_VALUE_TYPE_H_
#define VELRUN_POR_FLAT_VALUE_TYPE_H_

namespace Por {
namespace Flat {

enum ValueType : int {
  kNil = 0,             // NIL: no bytes
  kBool = 1,            // BOOL: "1" or "0"
  kByte = 2,            // BYTE ... SQWORD: decimal text
  kSByte = 3,
  kWord = 4,
  kSWord = 5,
  kDWord = 6,
  kSDWord = 7,
  kQWord = 8,
  kSQWord = 9,
  kDouble = 10,         // DOUBLE: the "%g" text when it reads back exactly, else the shortest exact one
  kBlob = 11,           // BLOB: the bytes
  kGuid = 12,           // GUID: the 36-character upper-case text
  kString = 13,         // STRING: UTF-8 of the whole text
  kError = 14,          // ERROR: the binary form of the error chain; none for success
  kArray = 15,          // ARRAY: canonical stream of the array without traits
  kEmptyComposite = 16, // EMPTY_COMPOSITE: no bytes
  kComplexTrait = 17,   // COMPLEX_TRAIT: canonical stream of the whole trait value
  kItemOffset = 18,     // ITEM_NIL ... ITEM_ERROR: an element of a Searchable array, its code + 18
  kItemNil = 18,
  kItemError = 32,
  kItemArray = 33,      // ITEM_ARRAY: a Searchable array without elements
};

inline bool IsItemType(int type) { return type >= kItemNil && type <= kItemArray; }

}  // namespace Flat
}  // namespace Por

#endif  // VELRUN_POR_FLAT_VALUE_TYPE_H_
