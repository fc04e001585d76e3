#include "network/computer_browser.h"

#include <new>
#include <string>

#include "common/line_tag.h"
#include "common/message_catalogue.h"
#include "fs/control_requests.h"
#include "fs/file_errors.h"
#include "fs/path_functions.h"
#include "network/computer_credentials.h"
#include "network/computer_discovery.h"
#include "network/computer_identifier.h"

namespace {

constexpr uint32_t kFileTag = Common::FileTag("network/computer_browser.cpp");

// Entry types as the iterators report them (expand_hint).
constexpr int kEntryNeither = 0;
constexpr int kEntryFile = 1;
constexpr int kEntryDirectory = 2;

Common::Error FsError(Common::LineTag tag, uint32_t code) { return fs_error::make(tag, code); }

// One computer, or none.
class ComputerSelfIterator : public i_dir::iterator {
 public:
  // Takes a reference on `record` (may be null).
  explicit ComputerSelfIterator(ComputerIdentifierPrivateData* record) : record_(record) {
    if (record_ != nullptr) record_->AddRef();
  }
  ~ComputerSelfIterator() override {
    if (record_ != nullptr) record_->Release();
  }

  bool next() override {
    if (failed()) return false;
    set_outcome(FsError(VELRUN_TAG(1), fs_error::kNotSupported));
    return false;
  }
  file_identifier* id() override {
    if (failed()) return nullptr;
    if (record_ == nullptr) {
      set_outcome(FsError(VELRUN_TAG(2), fs_error::kEndOfFile));
      return nullptr;
    }
    file_identifier* identifier = new (std::nothrow) ComputerIdentifier(record_);
    if (identifier == nullptr) set_outcome(FsError(VELRUN_TAG(3), fs_error::kNoMemory));
    return identifier;
  }
  const Common::WChar* name() override {
    if (failed() || record_ == nullptr) return nullptr;
    Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
    name_ = record_->host_name;
    return name_.c_str();
  }
  uint64_t size() override { return 0; }
  int kind() override { return kKindComputer; }
  int expand_hint() override { return kEntryNeither; }

  ComputerIdentifierPrivateData* Current() const { return record_; }

 protected:
  ComputerIdentifierPrivateData* record_;
  Common::WString name_;
};

// Every computer of an engine that has an address, in set order.
class ComputerIterator : public ComputerSelfIterator {
 public:
  explicit ComputerIterator(ComputerBrowserPrivateData* engine) : ComputerSelfIterator(nullptr), engine_(engine) {
    engine_->AddRef();
    Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
    record_ = engine_->NextWithAddress(nullptr);
    if (record_ == nullptr)
      set_outcome(FsError(VELRUN_TAG(10), fs_error::kEndOfFile));
    else
      record_->AddRef();
  }
  ~ComputerIterator() override {
    if (record_ != nullptr) record_->Release();
    record_ = nullptr;
    engine_->Release();
  }

  bool next() override {
    if (failed()) return false;
    ComputerIdentifierPrivateData* previous = record_;
    {
      Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
      record_ = previous == nullptr ? nullptr : engine_->NextWithAddress(previous);
      if (record_ != nullptr) record_->AddRef();
    }
    if (previous != nullptr) previous->Release();
    if (record_ == nullptr) {
      set_outcome(FsError(VELRUN_TAG(11), fs_error::kEndOfFile));
      return false;
    }
    return true;
  }

 private:
  ComputerBrowserPrivateData* engine_;
};

class RootSelfIterator : public i_dir::iterator {
 public:
  bool next() override {
    if (!failed()) set_outcome(FsError(VELRUN_TAG(20), fs_error::kNotSupported));
    return false;
  }
  file_identifier* id() override {
    if (!failed()) set_outcome(FsError(VELRUN_TAG(21), fs_error::kNotSupported));
    return nullptr;
  }
  const Common::WChar* name() override { return nullptr; }
  uint64_t size() override { return 0; }
  int kind() override { return kKindNetworkRoot; }
  int expand_hint() override { return kEntryDirectory; }
};

// At its end from the start.
class NullIterator : public i_dir::iterator {
 public:
  NullIterator() { set_outcome(FsError(VELRUN_TAG(30), fs_error::kEndOfFile)); }
  bool next() override {
    set_outcome(FsError(VELRUN_TAG(31), fs_error::kEndOfFile));
    return false;
  }
  file_identifier* id() override { return nullptr; }
  const Common::WChar* name() override { return nullptr; }
  uint64_t size() override { return 0; }
  int kind() override { return 0; }
  int expand_hint() override { return kEntryFile; }
};

const ComputerIdentifier* AsComputer(const file_identifier* id) { return dynamic_cast<const ComputerIdentifier*>(id); }

}  // namespace

ComputerBrowser::ComputerBrowser(const ComputerBrowserConfig& config)
    : engine_(new ComputerBrowserPrivateData(config)) {}

ComputerBrowser::ComputerBrowser(ComputerBrowserPrivateData* engine) : engine_(engine) { engine_->AddRef(); }

ComputerBrowser::~ComputerBrowser() {
  engine_->SetTarget(this, nullptr);
  engine_->Release();
}

void ComputerBrowser::control(control_request*) { set_not_supported(VELRUN_TAG(40)); }

si_file* ComputerBrowser::open_file_id(const file_identifier*, bool) {
  set_not_supported(VELRUN_TAG(41));
  return nullptr;
}

si_file* ComputerBrowser::open_file_entry(iterator*, bool) {
  set_not_supported(VELRUN_TAG(42));
  return nullptr;
}

si_file* ComputerBrowser::open_file(const Common::WChar*, bool) {
  set_not_supported(VELRUN_TAG(43));
  return nullptr;
}

i_dir* ComputerBrowser::OpenComputer(ComputerIdentifierPrivateData* record) {
  i_dir* directory;
  {
    Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
    directory = record->owner == nullptr ? nullptr : new (std::nothrow) ComputerSubdir(record);
  }
  set_outcome(directory == nullptr ? FsError(VELRUN_TAG(44), record->owner == nullptr ? fs_error::kOpen
                                                                                       : fs_error::kNoMemory)
                                   : Common::Error());
  return directory;
}

i_dir* ComputerBrowser::open_dir_id(const file_identifier* id) {
  const ComputerIdentifier* computer = AsComputer(id);
  if (computer == nullptr) {
    set_outcome(FsError(VELRUN_TAG(45), fs_error::kOpen));
    return nullptr;
  }
  return OpenComputer(computer->Data());
}

i_dir* ComputerBrowser::open_dir_entry(iterator* entry) {
  auto* computer = dynamic_cast<ComputerSelfIterator*>(entry);
  if (computer == nullptr || computer->failed() || computer->Current() == nullptr) {
    set_outcome(FsError(VELRUN_TAG(46), fs_error::kOpen));
    return nullptr;
  }
  return OpenComputer(computer->Current());
}

i_dir* ComputerBrowser::open_dir(const Common::WChar* name) {
  if (name != nullptr && Common::WString(name) == u".") return open_self();
  set_not_supported(VELRUN_TAG(47));
  return nullptr;
}

i_dir* ComputerBrowser::open_dir_path(const Common::WChar**) {
  set_not_supported(VELRUN_TAG(48));
  return nullptr;
}

i_dir* ComputerBrowser::open_self() {
  i_dir* copy = new (std::nothrow) ComputerBrowser(engine_);
  set_outcome(copy == nullptr ? FsError(VELRUN_TAG(49), fs_error::kNoMemory) : Common::Error());
  return copy;
}

i_dir::iterator* ComputerBrowser::find_id(const file_identifier* id) {
  const ComputerIdentifier* computer = AsComputer(id);
  if (computer == nullptr) {
    set_outcome(FsError(VELRUN_TAG(50), fs_error::kNotFound));
    return nullptr;
  }
  iterator* found = new (std::nothrow) ComputerSelfIterator(computer->Data());
  set_outcome(found == nullptr ? FsError(VELRUN_TAG(51), fs_error::kNoMemory) : Common::Error());
  return found;
}

i_dir::iterator* ComputerBrowser::find(const Common::WChar* name) {
  std::string host;
  for (const Common::WChar* at = name; at != nullptr && *at != 0; ++at) {
    if (*at >= 128) {
      set_outcome(FsError(VELRUN_TAG(52), fs_error::kNotFound));
      return nullptr;
    }
    host += static_cast<char>(*at);
  }
  const Network::SocketAddress address = Network::SocketAddress::ResolveFirst(host);
  ComputerIdentifierPrivateData* record = address.IsEmpty() ? nullptr : engine_->FindKnownComputer(address);
  if (record == nullptr) {
    set_outcome(FsError(VELRUN_TAG(53), fs_error::kNotFound));
    return nullptr;
  }
  iterator* found = new (std::nothrow) ComputerSelfIterator(record);
  record->Release();
  set_outcome(found == nullptr ? FsError(VELRUN_TAG(54), fs_error::kNoMemory) : Common::Error());
  return found;
}

i_dir::iterator* ComputerBrowser::list() {
  iterator* all = new (std::nothrow) ComputerIterator(engine_);
  set_outcome(all == nullptr ? FsError(VELRUN_TAG(55), fs_error::kNoMemory) : Common::Error());
  return all;
}

i_dir::iterator* ComputerBrowser::self_entry() {
  iterator* self = new (std::nothrow) RootSelfIterator();
  set_outcome(self == nullptr ? FsError(VELRUN_TAG(56), fs_error::kNoMemory) : Common::Error());
  return self;
}

int ComputerBrowser::relation(const i_dir* other) const {
  const auto* browser = dynamic_cast<const ComputerBrowser*>(other);
  if (browser == nullptr || browser->engine_ != engine_) return 2;
  return dynamic_cast<const ComputerSubdir*>(other) != nullptr ? 1 : 0;
}

int ComputerBrowser::compare_ids(const file_identifier* a, const file_identifier* b) const {
  const ComputerIdentifier* left = AsComputer(a);
  const ComputerIdentifier* right = AsComputer(b);
  if (left == nullptr || right == nullptr) return left == right ? 0 : (left == nullptr ? -1 : 1);
  Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
  const ComputerRecordLess less;
  if (less(left->Data(), right->Data())) return -1;
  return less(right->Data(), left->Data()) ? 1 : 0;
}

bool ComputerBrowser::watch(change_handler* handler) {
  engine_->SetTarget(this, handler);
  clear_error();
  return true;
}

void ComputerBrowser::rearm_watch() { engine_->Rearm(this); }

ComputerSubdir::ComputerSubdir(ComputerIdentifierPrivateData* record)
    : ComputerBrowser(record->owner), record_(record) {
  record_->AddRef();
  Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
  name_ = record_->host_name;
}

ComputerSubdir::~ComputerSubdir() { record_->Release(); }

void ComputerSubdir::control(control_request* request) {
  if (request == nullptr || request->code != control_spwd) {
    set_not_supported(VELRUN_TAG(60));
    return;
  }
  const auto* credentials = static_cast<const spwd_request*>(request);
  {
    Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
    record_->user_name = credentials->user != nullptr ? Common::WString(credentials->user) : Common::WString();
    record_->password = credentials->password != nullptr ? Common::WString(credentials->password) : Common::WString();
  }
  clear_error();
}

i_dir* ComputerSubdir::open_dir(const Common::WChar* name) {
  const Common::WString text = name != nullptr ? Common::WString(name) : Common::WString();
  if (text == u".") return open_self();
  if (text == u"..") {
    i_dir* root = new (std::nothrow) ComputerBrowser(engine_);
    set_outcome(root == nullptr ? FsError(VELRUN_TAG(61), fs_error::kNoMemory) : Common::Error());
    return root;
  }
  set_not_supported(VELRUN_TAG(62));
  return nullptr;
}

i_dir* ComputerSubdir::open_self() {
  i_dir* copy;
  {
    Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
    copy = new (std::nothrow) ComputerSubdir(record_);
  }
  set_outcome(copy == nullptr ? FsError(VELRUN_TAG(63), fs_error::kNoMemory) : Common::Error());
  return copy;
}

i_dir::iterator* ComputerSubdir::list() {
  iterator* none = new (std::nothrow) NullIterator();
  set_outcome(none == nullptr ? FsError(VELRUN_TAG(64), fs_error::kNoMemory) : Common::Error());
  return none;
}

i_dir::iterator* ComputerSubdir::self_entry() {
  iterator* self = new (std::nothrow) ComputerSelfIterator(record_);
  set_outcome(self == nullptr ? FsError(VELRUN_TAG(65), fs_error::kNoMemory) : Common::Error());
  return self;
}

const Common::WChar* ComputerSubdir::path() const { return name_.c_str(); }

int ComputerSubdir::relation(const i_dir* other) const {
  const auto* computer = dynamic_cast<const ComputerSubdir*>(other);
  return computer != nullptr && computer->record_ == record_ ? 0 : 2;
}

bool ComputerBrowserForNotification::watch(change_handler*) {
  clear_error();
  return true;
}

void ComputerBrowserForNotification::rearm_watch() { engine_->RearmCurrent(); }

Common::Error AskComputerCredentials(ComputerIdentifierPrivateData* record) {
  const access_denied_handler_fn hook = access_denied_handler();
  const Common::WChar* failed = Common::MessageCatalogue::Wide(Common::Msg::NetworkAuthenticationFailed);
  if (hook == nullptr) return Common::Error::CreateWithText(VELRUN_TAG(70), kErrorNoCredentialsHook, failed);
  Common::WString user;
  ComputerSubdir* directory = nullptr;
  {
    Common::RecursiveMutex::ScopedLock hold(&NetworkLock());
    ComputerBrowserPrivateData* made = nullptr;
    if (record->owner == nullptr) {
      // A record made outside a browser gets an engine without sockets for the call.
      made = new (std::nothrow) ComputerBrowserPrivateData();
      if (made != nullptr) made->Adopt(record);
    }
    if (record->owner != nullptr) directory = new (std::nothrow) ComputerSubdir(record);
    if (made != nullptr) made->Release();
    user = record->user_name;
  }
  if (directory == nullptr) return Common::Error::CreateWithText(VELRUN_TAG(71), kErrorNoCredentialsHook, failed);
  const bool renewed = hook(directory, user.c_str());
  delete directory;
  if (renewed) return Common::Error();
  return Common::Error::CreateWithText(VELRUN_TAG(72), kErrorCredentialsDeclined, failed);
}
