// The computers of the network as file-object directories. A ComputerBrowser is the network root:
// its entries are the computers its discovery engine knows (those with an address), identified by
// ComputerIdentifier handles. A ComputerSubdir is one computer: it has no entries, and takes the
// set-credentials request (SPWD) that sets the user name and password of the computer's later
// connections. A browser's watch target is called on the engine's notification thread once per
// answer after the browser was armed; it re-arms through rearm_watch of the directory it is given
// or of its browser.
//
// Directory and iterator objects are used by one thread at a time; what they read of the engine
// and the records they read under the network lock.
#ifndef VELRUN_NETWORK_COMPUTER_BROWSER_H_
#define VELRUN_NETWORK_COMPUTER_BROWSER_H_

#include "common/types.h"
#include "fs/file_object.h"

class ComputerBrowserConfig;
class ComputerBrowserPrivateData;
class ComputerIdentifierPrivateData;

// Kind codes of the browser's iterators.
constexpr int kKindComputer = 141;
constexpr int kKindNetworkRoot = 139;

class ComputerBrowser : public i_dir {
 public:
  // A new engine for `config`.
  explicit ComputerBrowser(const ComputerBrowserConfig& config);
  // Shares `engine` (one reference added).
  explicit ComputerBrowser(ComputerBrowserPrivateData* engine);
  // Clears the watch target, then drops the engine.
  ~ComputerBrowser() override;

  void control(control_request* request) override;
  si_file* open_file_id(const file_identifier* id, bool share) override;
  si_file* open_file_entry(iterator* entry, bool share) override;
  si_file* open_file(const Common::WChar* name, bool share) override;
  i_dir* open_dir_id(const file_identifier* id) override;
  i_dir* open_dir_entry(iterator* entry) override;
  i_dir* open_dir(const Common::WChar* name) override;
  i_dir* open_dir_path(const Common::WChar** path) override;
  i_dir* open_self() override;
  iterator* find_id(const file_identifier* id) override;
  iterator* find(const Common::WChar* name) override;
  iterator* list() override;
  iterator* self_entry() override;
  int relation(const i_dir* other) const override;
  int compare_ids(const file_identifier* a, const file_identifier* b) const override;
  bool watch(change_handler* handler) override;
  void rearm_watch() override;

  ComputerBrowserPrivateData* Engine() const { return engine_; }

 protected:
  // A computer directory for `record` (made under the network lock), or null with 0x40006.
  i_dir* OpenComputer(ComputerIdentifierPrivateData* record);

  ComputerBrowserPrivateData* engine_;

 private:
  friend class ComputerBrowserPrivateData;
  // Engine observer state, under the network lock.
  change_handler* target_ = nullptr;
  bool linked_ = false;
};

class ComputerSubdir : public ComputerBrowser {
 public:
  // Takes a reference on `record` and on its owner engine, which it must have.
  explicit ComputerSubdir(ComputerIdentifierPrivateData* record);
  ~ComputerSubdir() override;

  // SPWD: under the network lock sets the user name and password (a null text empties it).
  void control(control_request* request) override;
  i_dir* open_dir(const Common::WChar* name) override;
  i_dir* open_self() override;
  iterator* list() override;
  iterator* self_entry() override;
  // The computer's host name.
  const Common::WChar* path() const override;
  int relation(const i_dir* other) const override;

  ComputerIdentifierPrivateData* Record() const { return record_; }

 private:
  ComputerIdentifierPrivateData* record_;
  Common::WString name_;
};

// The directory a notification target is given: the engine's root for the call's duration.
class ComputerBrowserForNotification : public ComputerBrowser {
 public:
  explicit ComputerBrowserForNotification(ComputerBrowserPrivateData* engine) : ComputerBrowser(engine) {}
  // Does nothing.
  bool watch(change_handler* handler) override;
  // Re-arms the browser being told.
  void rearm_watch() override;
};

#endif  // VELRUN_NETWORK_COMPUTER_BROWSER_H_
