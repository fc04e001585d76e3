// Raw constructors: an __init__ that receives the whole (args, kwargs) pair of the call, for
// classes whose constructors declare their arguments on the argument parser.
#ifndef VELRUN_PYBIND_RUNTIME_RAW_CONSTRUCTOR_H_
#define VELRUN_PYBIND_RUNTIME_RAW_CONSTRUCTOR_H_

#include <limits>

#include <boost/mpl/vector/vector10.hpp>
#include <boost/python/dict.hpp>
#include <boost/python/make_constructor.hpp>
#include <boost/python/object.hpp>
#include <boost/python/raw_function.hpp>
#include <boost/python/tuple.hpp>

namespace PyBind {
namespace detail {

// Calls the constructor made from `factory` with the instance, the other positional arguments as
// a tuple and the keyword dict.
template <class Factory>
class RawConstructorDispatcher {
 public:
  explicit RawConstructorDispatcher(Factory factory) : init_(boost::python::make_constructor(factory)) {}

  PyObject* operator()(PyObject* args, PyObject* keywords) {
    namespace bp = boost::python;
    bp::tuple all(bp::handle<>(bp::borrowed(args)));
    bp::tuple rest(all.slice(1, bp::len(all)));
    bp::dict kwargs = keywords != nullptr ? bp::dict(bp::handle<>(bp::borrowed(keywords))) : bp::dict();
    return bp::incref(init_(bp::object(all[0]), rest, kwargs).ptr());
  }

 private:
  boost::python::object init_;
};

}  // namespace detail

// An __init__ from `factory`, a function (const tuple& args, const dict& kwargs) returning the
// holder of the new instance (a std::shared_ptr of the class).
template <class Factory>
boost::python::object RawConstructor(Factory factory) {
  return boost::python::detail::make_raw_function(boost::python::objects::py_function(
      detail::RawConstructorDispatcher<Factory>(factory), boost::mpl::vector2<void, boost::python::object>(), 1,
      std::numeric_limits<unsigned>::max()));
}

}  // namespace PyBind

#endif  // VELRUN_PYBIND_RUNTIME_RAW_CONSTRUCTOR_H_
