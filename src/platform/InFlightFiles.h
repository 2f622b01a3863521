#pragma once

#include "Result.h"
#include "UniqueFd.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace pelmora {

// The program's own files on their way into place: a download's hidden part file, a folder copied under a
// hidden name, a folder of the private temporary folder. Each is written to a journal before it is made
// and struck off once it took its place or was removed, so that what a killed run left behind is known by
// its exact path and removed at the next start; nothing is ever guessed from a name. The journal is
// written with plain write(2): it survives a killed process (a power cut may lose its latest lines).
// Thread-safe: file operations on workers record too.
class InFlightFiles {
 public:
  // `journal` is the file the records go to, made (with its folder) at the first record; an empty path
  // keeps no journal.
  explicit InFlightFiles(std::filesystem::path journal);
  InFlightFiles(const InFlightFiles&) = delete;
  InFlightFiles& operator=(const InFlightFiles&) = delete;

  const std::filesystem::path& journal() const { return journal_; }

  // Notes `path` as on its way; called before it is made, so that no kill can come between.
  void record(const std::filesystem::path& path);
  // Strikes `path` off once it took its place or was removed. A path not recorded is ignored.
  void forget(const std::filesystem::path& path);
  // What the journal names now, this run's records and those an earlier run left.
  std::vector<std::filesystem::path> recorded();
  // Removes each item an earlier run left on its way, itself and never through a link (a folder with what
  // it holds, a link as the link), and strikes it off; for the one running process, at its start. What
  // could not be removed stays in the journal, and its error is returned.
  std::vector<Error> removeLeftovers();

 private:
  // Opens the journal and reads what it names; false when there is none.
  bool open();
  void append(char sign, const std::string& path);
  // Writes the journal afresh with only what it names now, once its struck-off lines outweigh them.
  void compact();

  std::filesystem::path journal_;
  std::mutex mutex_;
  UniqueFd fd_;
  bool opened_ = false;
  std::map<std::string, int> live_;  // path -> times recorded and not yet struck off
  std::size_t written_ = 0;          // bytes in the journal
  std::size_t liveBytes_ = 0;        // bytes the live records would take
};

}  // namespace pelmora
