// The records that close a session on an activity service: a CloseSessionRequest, whose unit is
// the argument of the command message that carries it, and the CloseSessionResponse that answers
// it. Same machinery as the history records.
//
//   Tol::CloseSessionRequest     "ID" Guid (the session to close)
//   Tol::CloseSessionResponse    no properties
#ifndef VELRUN_TOL_HISTORY_CLOSE_SESSION_H_
#define VELRUN_TOL_HISTORY_CLOSE_SESSION_H_

#include "common/guid.h"
#include "tol/history/record.h"

namespace Tol {

class CloseSessionRequest : public History::Plain::RecordClass<CloseSessionRequest, Por::BaseObject> {
 public:
  using RecordClass::RecordClass;
  static const Common::WString& TypeName();  // "Tol::CloseSessionRequest"
  static Por::Util::BuilderCursor Describe(Por::Util::BuilderCursor cursor);
  static const Por::NameRef& IDProperty();

  // "ID" := id, without its "Nil". An "ID" of another value type throws 0xFA000A; a missing one is
  // made.
  void SetID(const Common::Guid& id);
};

class CloseSessionResponse : public History::Plain::RecordClass<CloseSessionResponse, Por::BaseObject> {
 public:
  using RecordClass::RecordClass;
  static const Common::WString& TypeName();  // "Tol::CloseSessionResponse"
  static Por::Util::BuilderCursor Describe(Por::Util::BuilderCursor cursor);
};

}  // namespace Tol

#endif  // VELRUN_TOL_HISTORY_CLOSE_SESSION_H_
