// velrun.qarn.QarnService and GlobalTree: a connection's item tree as scripts browse it. A service
// opens trees; a tree reads its root, types and session id, resolves, lists and describes items
// (waiting for the answer) and starts reports and subscriptions into a queue (returning the action
// id). Neither class has a constructor.
#ifndef VELRUN_PYBIND_QARN_GLOBAL_TREE_H_
#define VELRUN_PYBIND_QARN_GLOBAL_TREE_H_

#include <memory>

#include <boost/python/object.hpp>

#include "pybind/qarn/qarn_view.h"
#include "pybind/services/python_ref.h"

namespace PyBind {

class QarnService {
 public:
  QarnService(std::shared_ptr<QarnProvider> provider, const boost::python::object& user_data)
      : provider_(std::move(provider)), user_data_(std::make_shared<PythonRef>(user_data)) {}

  QarnProvider& GetProvider() const { return *provider_; }
  const std::shared_ptr<PythonRef>& GetUserData() const { return user_data_; }

 private:
  std::shared_ptr<QarnProvider> provider_;
  std::shared_ptr<PythonRef> user_data_;
};

class GlobalTree {
 public:
  GlobalTree(std::shared_ptr<QarnView> view, std::shared_ptr<PythonRef> user_data)
      : view_(std::move(view)), user_data_(std::move(user_data)) {}

  QarnView& GetView() const { return *view_; }
  // The default user data of the queue calls (a new reference; needs the interpreter lock).
  boost::python::object GetUserData() const { return user_data_->Get(); }

 private:
  std::shared_ptr<QarnView> view_;
  std::shared_ptr<PythonRef> user_data_;
};

// A new Python QarnService over a connection's provider.
boost::python::object MakeQarnServiceObject(std::shared_ptr<QarnProvider> provider,
                                            const boost::python::object& user_data);

// Define the classes in the current scope.
void RegisterGlobalTreeClass();
void RegisterQarnServiceClass();

}  // namespace PyBind

#endif  // VELRUN_PYBIND_QARN_GLOBAL_TREE_H_
