// Errors of the Dml layers (module 0xFC): the codes callers test, and the builder of Dml errors,
// which carry a catalogue text and the number field "TraceLevel" = 1.
#ifndef VELRUN_DML_DML_ERROR_H_
#define VELRUN_DML_DML_ERROR_H_

#include <cstdint>
#include <string>

#include "common/error.h"
#include "common/message_catalogue.h"

namespace Dml {

namespace ErrorCode {
constexpr uint32_t kGeneral = 0xFC0001;
constexpr uint32_t kNoObjectKey = 0xFC000A;
constexpr uint32_t kUnsupportedObjectFormat = 0xFC0011;
constexpr uint32_t kDisposed = 0xFC0017;
constexpr uint32_t kNoTriggerForIndex = 0xFC0018;
constexpr uint32_t kCyclicModification = 0xFC0019;
constexpr uint32_t kObjectNotFound = 0xFC001B;
constexpr uint32_t kEmptyRequest = 0xFC001F;
constexpr uint32_t kObjectExists = 0xFC0020;
constexpr uint32_t kInvalidRequest = 0xFC0023;
constexpr uint32_t kNoPattern = 0xFC0025;
constexpr uint32_t kMoreThanOneMatch = 0xFC0026;
constexpr uint32_t kNoDefaultOffice = 0xFC0027;
constexpr uint32_t kInvalidZone = 0xFC0028;
constexpr uint32_t kZoneRegistered = 0xFC0029;
constexpr uint32_t kCannotDetermineDelegate = 0xFC002A;
constexpr uint32_t kNoOfficeForIndex = 0xFC002B;
constexpr uint32_t kSubscriptionUpdate = 0xFC0022;
constexpr uint32_t kCannotUpdate = 0xFC0024;
constexpr uint32_t kStaticReaderInactive = 0xFC002C;
constexpr uint32_t kDynamicReaderInactive = 0xFC002D;
constexpr uint32_t kCompositeStoreFailure = 0xFC0032;
constexpr uint32_t kCustomStoreFailure = 0xFC0033;
constexpr uint32_t kUnproperUse = 0xFC0031;
constexpr uint32_t kInvalidArgument = 0xFC0034;
}  // namespace ErrorCode

// The catalogue text with "{0}" and "{1}" filled; without values the record refers to the catalogue
// entry itself.
Common::Error MakeError(Common::LineTag tag, uint32_t code, Common::Msg::Id text);
Common::Error MakeError(Common::LineTag tag, uint32_t code, Common::Msg::Id text, const Common::WString& v0);
Common::Error MakeError(Common::LineTag tag, uint32_t code, Common::Msg::Id text, const Common::WString& v0,
                        const Common::WString& v1);

// Every "{0}" of `text` replaced by `value` widened byte by byte; other tokens stay as they are.
Common::WString FillTemplate(const Common::WString& text, const std::string& value);

// Inside a catch block: the exception being handled as an error (a Common::Error as it is, a
// bad_alloc as the out-of-memory error, anything else 0xFC0001).
Common::Error CaughtError();

}  // namespace Dml

#endif  // VELRUN_DML_DML_ERROR_H_
