#include "por/visitors.h"

#include "por/module_error.h"

namespace Por {

// Both levels throw the plain Common::Error, as every type-mismatch visitor does.
void View::TypeMismatchThrowingVisitor::Fail(int actual) const { throw Util::MakeTypeMismatchError(expected_, actual); }

void Construction::TypeMismatchThrowingVisitor::Fail(int actual) const {
  throw Util::MakeTypeMismatchError(expected_, actual);
}

}  // namespace Por
