#include "pybind/qarn/global_tree.h"

#include <Python.h>

#include <optional>
#include <vector>

#include <boost/python/class.hpp>
#include <boost/python/extract.hpp>
#include <boost/python/list.hpp>

#include "common/message_catalogue.h"
#include "por/util/value_access.h"
#include "pybind/qarn/item_key.h"
#include "pybind/qarn/items.h"
#include "pybind/runtime/arg_parse.h"
#include "pybind/runtime/conversions.h"
#include "pybind/runtime/guid.h"
#include "pybind/runtime/native_function.h"
#include "pybind/services/message_queue.h"
#include "pybind/units/python_to_unit.h"
#include "pybind/units/unit_class.h"
#include "pycommon/error_codes.h"
#include "pycommon/message_format.h"
#include "qarn/qlm/errors.h"
#include "qarn/qlm/key_text.h"

namespace PyBind {
namespace {

constexpr uint32_t kFileTag = Common::FileTag("pybind/qarn/global_tree.cpp");

namespace bp = boost::python;
using Qarn::Qlm::ItemKey;
using Qarn::Qlm::Options;

// Collections filled on worker threads while the script's thread waits; read after the wait.
class ItemCollection final : public Qarn::Qlm::ItemConsumer {
 public:
  bool OnItem(std::unique_ptr<Qarn::Qlm::Item> item) override {
    items.emplace_back(std::move(item));
    return false;
  }
  std::vector<std::shared_ptr<const Qarn::Qlm::Item>> items;
};

class TypeInfoCollection final : public Qarn::Qlm::ItemTypeProcessor {
 public:
  void OnItemType(std::shared_ptr<const Qarn::Qlm::ItemType> type) override { types.push_back(std::move(type)); }
  std::vector<std::shared_ptr<const Qarn::Qlm::ItemType>> types;
};

class UrlCollection final : public Qarn::Human::DescriptionConsumer {
 public:
  bool OnDescription(const Qarn::Human::Description& url) override {
    urls.push_back(url);
    return false;
  }
  std::vector<Qarn::Human::Description> urls;
};

Options OptionsOf(Common::LineTag tag, const bp::object& value) {
  return Options(ObjectToUnitOrNull(tag, value));
}

// The call's options argument: view options (a dict or a Unit of a composite), or None. Options of
// another kind would fail in the tree's work, named by no argument.
Options OptionsArgument(Common::LineTag tag, const ArgParse::Values& values, size_t index) {
  return values.Convert(tag, index, [tag](const bp::object& v) {
    Options options = OptionsOf(tag, v);
    if (options != nullptr && !Por::Util::IsComposite(*options)) {
      if (!IsUnitObject(v)) throw MakeUnexpectedTypeError(VELRUN_TAG(30), v);
      throw Common::Error::CreateWithText(VELRUN_TAG(31), kErrorInvalidArgument,
                                          Common::CatalogueText(Common::Msg::PyInvalidArgument));
    }
    return options;
  });
}

ItemKey KeyArgument(Common::LineTag tag, const ArgParse::Values& values, size_t index) {
  return values.Convert(tag, index, [tag](const bp::object& v) { return ExtractItemKey(tag, v); });
}

constexpr const char* kOptionsTakes = "view options (a dict or a Unit, e.g. {'LimitOptions': 5000}), or None";
constexpr const char* kKeyTakes = "an ItemKey, key text, or a (local_id, type_id[, tags]) tuple";
constexpr const char* kGuidOrNoneTakes = "a Guid or its text, or None";

const GlobalTree& Tree(PyObject* self) { return bp::extract<const GlobalTree&>(self)(); }

// ---- QarnService.open_global_tree ----

constexpr Common::LineTag kOpenTag = VELRUN_TAG(1);

struct OpenArguments {
  OpenArguments() : signature("QarnService.open_global_tree") {
    projection = signature.AddKeywordArgument("projection", ArgParse::kOptional);
    session = signature.AddKeywordArgument("session", ArgParse::kOptional);
    options = signature.AddKeywordArgument("options", ArgParse::kOptional);
    target_machine = signature.AddKeywordArgument("target_machine", ArgParse::kOptional);
    signature.SetTakes(projection, "a projection name (an ASCII str), or None");
    signature.SetTakes(session, kGuidOrNoneTakes);
    signature.SetTakes(options, kOptionsTakes);
    signature.SetTakes(target_machine, kGuidOrNoneTakes);
  }
  ArgParse::Signature signature;
  size_t projection, session, options, target_machine;
};

PyObject* OpenGlobalTree(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const QarnService& service = bp::extract<const QarnService&>(self)();
  const OpenArguments& a = ArgParse::Declared<OpenArguments>();
  QarnViewParameters parameters;
  try {
    ArgParse::Values values;
    a.signature.Parse(args, nargs, kwnames, values);
    auto guid = [](const bp::object& v) { return ExtractGuid(VELRUN_TAG(25), v); };
    if (values.IsNotNone(a.projection)) {
      parameters.projection = values.Convert(VELRUN_TAG(2), a.projection,
                                             [](const bp::object& v) { return ToAsciiString(VELRUN_TAG(26), v); });
    }
    if (values.IsNotNone(a.session)) parameters.session = values.Convert(VELRUN_TAG(3), a.session, guid);
    if (values.IsNotNone(a.target_machine))
      parameters.target_machine = values.Convert(VELRUN_TAG(4), a.target_machine, guid);
    parameters.options = OptionsArgument(VELRUN_TAG(5), values, a.options);
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(kOpenTag, error);
  }
  std::shared_ptr<QarnView> view = service.GetProvider().OpenView(parameters);
  return bp::incref(bp::object(std::make_shared<GlobalTree>(std::move(view), service.GetUserData())).ptr());
}

// ---- GlobalTree properties ----

bp::object Root(const GlobalTree& self) { return ItemToPython(self.GetView().GetRoot()); }

bp::object Types(const GlobalTree& self) {
  TypeInfoCollection collection;
  self.GetView().ReportProvidedTypes(collection);
  bp::list types;
  for (auto& type : collection.types) types.append(ItemTypeToPython(std::move(type)));
  return std::move(types);
}

bp::object SessionId(const GlobalTree& self) { return GuidToPython(self.GetView().GetSessionId()); }

// ---- resolve_item, select_children, describe_item ----

constexpr Common::LineTag kResolveTag = VELRUN_TAG(6);

struct ResolveArguments {
  ResolveArguments() : signature("GlobalTree.resolve_item") {
    const size_t group = signature.AddGroup(ArgParse::kRequired);
    key = signature.AddKeywordArgumentTo(group, "key");
    url = signature.AddKeywordArgumentTo(group, "url");
    options = signature.AddKeywordArgument("options", ArgParse::kOptional);
    signature.SetTakes(key, kKeyTakes);
    signature.SetTakes(url, "a velrun.qarn.ItemUrl");
    signature.SetTakes(options, kOptionsTakes);
  }
  ArgParse::Signature signature;
  size_t key, url, options;
};

PyObject* ResolveItem(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const GlobalTree& tree = Tree(self);
  const ResolveArguments& a = ArgParse::Declared<ResolveArguments>();
  ItemKey key;
  Qarn::Human::Description url;
  bool by_key = false;
  Options options;
  try {
    ArgParse::Values values;
    a.signature.Parse(args, nargs, kwnames, values);
    by_key = values.IsGiven(a.key);
    if (by_key) {
      key = KeyArgument(VELRUN_TAG(7), values, a.key);
    } else {
      values.Convert(VELRUN_TAG(27), a.url, [&](const bp::object& given) {
        if (!IsItemUrlObject(VELRUN_TAG(8), given)) throw MakeUnexpectedTypeError(VELRUN_TAG(9), given);
        url.protocol = GetItemUrl(given).protocol;
        url.path = GetItemUrl(given).path;
        return true;
      });
    }
    options = OptionsArgument(VELRUN_TAG(10), values, a.options);
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(kResolveTag, error);
  }
  ItemCollection found;
  if (by_key) {
    tree.GetView().ResolveItem(key, options, found);
    if (found.items.empty()) {
      throw Common::Error::CreateWithText(
          VELRUN_TAG(11), Qarn::Qlm::ErrorCode::kResolveFailed,
          FormatMessage(Common::Msg::QlmItemReportSkipped, {Qarn::Qlm::FormatText(key)}));
    }
  } else {
    tree.GetView().ResolveHumanPath(url, options, found);
    if (found.items.empty()) {
      throw Common::Error::CreateWithText(VELRUN_TAG(12), Qarn::Qlm::ErrorCode::kUrlNotFound,
                                          FormatMessage(Common::Msg::QlmUrlNotFound, {url.protocol, url.path}));
    }
  }
  return bp::incref(ItemToPython(std::move(found.items.front())).ptr());
}

constexpr Common::LineTag kSelectTag = VELRUN_TAG(13);
constexpr Common::LineTag kDescribeTag = VELRUN_TAG(14);

struct KeyArguments {
  explicit KeyArguments(const char* callable) : signature(callable) {
    key = signature.AddKeywordArgument("key", ArgParse::kRequired);
    signature.SetTakes(key, kKeyTakes);
    options = signature.AddKeywordArgument("options", ArgParse::kOptional);
    signature.SetTakes(options, kOptionsTakes);
  }
  ArgParse::Signature signature;
  size_t key, options;
};
struct SelectArguments : KeyArguments {
  SelectArguments() : KeyArguments("GlobalTree.select_children") {}
};
struct DescribeArguments : KeyArguments {
  DescribeArguments() : KeyArguments("GlobalTree.describe_item") {}
};

template <class Arguments>
void ParseKey(Common::LineTag tag, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, ItemKey& key,
              Options& options) {
  const Arguments& a = ArgParse::Declared<Arguments>();
  try {
    ArgParse::Values values;
    a.signature.Parse(args, nargs, kwnames, values);
    key = KeyArgument(VELRUN_TAG(15), values, a.key);
    options = OptionsArgument(VELRUN_TAG(16), values, a.options);
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(tag, error);
  }
}

PyObject* SelectChildren(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const GlobalTree& tree = Tree(self);
  ItemKey key;
  Options options;
  ParseKey<SelectArguments>(kSelectTag, args, nargs, kwnames, key, options);
  ItemCollection children;
  tree.GetView().SelectChildren(key, options, children);
  bp::list items;
  for (auto& item : children.items) items.append(ItemToPython(std::move(item)));
  return bp::incref(items.ptr());
}

PyObject* DescribeItem(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const GlobalTree& tree = Tree(self);
  ItemKey key;
  Options options;
  ParseKey<DescribeArguments>(kDescribeTag, args, nargs, kwnames, key, options);
  UrlCollection described;
  tree.GetView().ReportHumanPath(key, options, described);
  bp::list urls;
  for (const Qarn::Human::Description& url : described.urls) urls.append(ItemUrlToPython(url.protocol, url.path));
  return bp::incref(urls.ptr());
}

// ---- Queue calls ----

constexpr Common::LineTag kReportChildrenTag = VELRUN_TAG(17);
constexpr Common::LineTag kSubscribeItemTag = VELRUN_TAG(18);
constexpr Common::LineTag kSubscribeChildrenTag = VELRUN_TAG(19);

struct QueueArguments {
  QueueArguments(Common::LineTag tag, const char* callable, bool with_report) : tag(tag), signature(callable) {
    key = signature.AddKeywordArgument("key", ArgParse::kRequired);
    queue = signature.AddKeywordArgument("queue", ArgParse::kRequired);
    options = signature.AddKeywordArgument("options", ArgParse::kOptional);
    user_data = signature.AddKeywordArgument("user_data", ArgParse::kOptional);
    if (with_report) {
      report = signature.AddKeywordArgument("report", ArgParse::kOptional);
      signature.SetTakes(*report, "a bool, or None");
    }
    signature.SetTakes(key, kKeyTakes);
    signature.SetTakes(queue, "a velrun.common.Queue");
    signature.SetTakes(options, kOptionsTakes);
  }
  Common::LineTag tag;
  ArgParse::Signature signature;
  size_t key, queue, options, user_data;
  std::optional<size_t> report;
};
struct ReportChildrenArguments : QueueArguments {
  ReportChildrenArguments() : QueueArguments(kReportChildrenTag, "GlobalTree.report_children", false) {}
};
struct SubscribeItemArguments : QueueArguments {
  SubscribeItemArguments() : QueueArguments(kSubscribeItemTag, "GlobalTree.subscribe_to_item", true) {}
};
struct SubscribeChildrenArguments : QueueArguments {
  SubscribeChildrenArguments() : QueueArguments(kSubscribeChildrenTag, "GlobalTree.subscribe_to_children", true) {}
};

QarnQueueRequest ParseQueueRequest(Common::LineTag tag, const QueueArguments& a, const GlobalTree& tree,
                                   PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  QarnQueueRequest request;
  try {
    ArgParse::Values values;
    a.signature.Parse(args, nargs, kwnames, values);
    request.key = KeyArgument(VELRUN_TAG(20), values, a.key);
    request.queue = values.Convert(VELRUN_TAG(28), a.queue, [](const bp::object& v) {
      std::shared_ptr<MessageQueue> queue = ExtractMessageQueue(VELRUN_TAG(21), v);
      if (queue == nullptr) {
        throw Common::Error::CreateWithText(VELRUN_TAG(22), kErrorInvalidArgument,
                                            Common::CatalogueText(Common::Msg::PyInvalidArgument));
      }
      return queue;
    });
    // Given, even as None, the keyword replaces the tree's user data for this request.
    request.user_data = values.IsGiven(a.user_data) ? values.Object(a.user_data) : tree.GetUserData();
    request.options = OptionsArgument(VELRUN_TAG(23), values, a.options);
    request.report_mode = kQarnReportAsReport;
    if (a.report) {
      request.report_mode = kQarnReportAsCreated;
      if (values.IsNotNone(*a.report)) {
        request.report_mode = values.Convert(VELRUN_TAG(24), *a.report,
                                             [](const bp::object& v) { return ExtractOrThrow<bool>(VELRUN_TAG(29), v); })
                                  ? kQarnReportAsReport
                                  : kQarnReportNone;
      }
    }
  } catch (const Common::Error& error) {
    throw ArgParse::MakeScriptCallError(tag, error);
  }
  return request;
}

template <class Arguments, uint64_t (QarnView::*Operation)(const QarnQueueRequest&)>
PyObject* QueueCall(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const GlobalTree& tree = Tree(self);
  const Arguments& a = ArgParse::Declared<Arguments>();
  const QarnQueueRequest request = ParseQueueRequest(a.tag, a, tree, args, nargs, kwnames);
  return bp::incref(FromUInt64((tree.GetView().*Operation)(request)).ptr());
}

}  // namespace

bp::object MakeQarnServiceObject(std::shared_ptr<QarnProvider> provider, const bp::object& user_data) {
  return bp::object(std::make_shared<QarnService>(std::move(provider), user_data));
}

void RegisterGlobalTreeClass() {
  bp::object cls = bp::class_<GlobalTree, std::shared_ptr<GlobalTree>>(
      "GlobalTree", "The item tree of a connection, as one view opened by QarnService.open_global_tree.", bp::no_init);
  DefProperty<Method<&Root>>(cls, "root", "The root item (an Item).");
  DefProperty<Method<&Types>>(cls, "types", "Every item type of the tree (a new list of ItemType; waits).");
  DefProperty<Method<&SessionId>>(cls, "session_id", "The browsing session of the view (a Guid).");
  DefMethod<&ResolveItem>(cls, "resolve_item",
                          {ArgParse::Declared<ResolveArguments>().signature.Parameters(),
                           "The item of a key (key=) or of an ItemUrl (url=); raises when there is none."});
  DefMethod<&DescribeItem>(cls, "describe_item", {ArgParse::Declared<DescribeArguments>().signature.Parameters(),
                                                  "The URLs that name the item of the key (a list of ItemUrl)."});
  DefMethod<&SelectChildren>(cls, "select_children", {ArgParse::Declared<SelectArguments>().signature.Parameters(),
                                                      "The children of the item of the key (a list of Item)."});
  DefMethod<&QueueCall<ReportChildrenArguments, &QarnView::ReportChildren>>(
      cls, "report_children",
      {ArgParse::Declared<ReportChildrenArguments>().signature.Parameters(),
       "Report the children of the key into the queue, then a report completion; returns the action id at once."});
  DefMethod<&QueueCall<SubscribeItemArguments, &QarnView::SubscribeToItem>>(
      cls, "subscribe_to_item",
      {ArgParse::Declared<SubscribeItemArguments>().signature.Parameters(),
       "Post the item (report=None: as created, True: as a report with a completion, False: not) and its changes "
       "into the queue until the action is cancelled; returns the action id once the subscription is open."});
  DefMethod<&QueueCall<SubscribeChildrenArguments, &QarnView::SubscribeToChildren>>(
      cls, "subscribe_to_children",
      {ArgParse::Declared<SubscribeChildrenArguments>().signature.Parameters(),
       "Post the children (as for subscribe_to_item) and their changes into the queue until the action is "
       "cancelled; returns the action id once the subscription is open."});
}

void RegisterQarnServiceClass() {
  bp::object cls = bp::class_<QarnService, std::shared_ptr<QarnService>>(
      "QarnService", "The item tree service of a connection.", bp::no_init);
  DefMethod<&OpenGlobalTree>(cls, "open_global_tree",
                             {ArgParse::Declared<OpenArguments>().signature.Parameters(),
                              "Open a view of the item tree (projection: a text; session and target_machine: "
                              "Guids); resolves its root."});
}

}  // namespace PyBind
