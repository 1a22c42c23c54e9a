// The central state file's owner: a table of the sections that stores have
// registered, loaded once at start-up and saved whole after each change.
//
// Sections no store has registered yet are carried: kept from the load and
// written back unchanged by every save, so nothing of them is lost. Keys the
// document does not know are dropped.
//
// Thread-safety: add() and load() run before anything else can reach a
// store. save() may be called from any thread; it runs whole under the save
// lock, which is taken before any store's lock (a section's export), so the
// document written last is the one gathered last. Callers never hold a
// store's lock while they call save().
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "store/file_store.hpp"
#include "store/state.hpp"
#include "store/state_section.hpp"

namespace cvbgp::store {

class StateFile {
 public:
  explicit StateFile(FileStore& file) : file_(file) {}
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;

  // One section per key; the key must be one of state_load_order().
  void add(std::unique_ptr<StateSection> section);

  // Reads the file and imports every registered section in load order; true
  // when the file was read (a missing one too). A file that can't be read or
  // decoded is logged ("Failed to load state"), moved aside by the file
  // store, and no section is imported.
  bool load();
  // Writes the whole document from the sections. Blocks on the write and its
  // fsyncs; a failure is logged ("Failed to save state") and not returned.
  void save();

 private:
  base::Result<void> write();

  FileStore& file_;
  std::vector<std::unique_ptr<StateSection>> sections_;
  std::mutex save_mu_;
  // The document as read, less the sections that imported cleanly: the base
  // of every save, under save_mu_ after load().
  State carried_;
};

}  // namespace cvbgp::store
