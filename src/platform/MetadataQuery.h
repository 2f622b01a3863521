#pragma once

#include "OnceCallback.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

class QThreadPool;

namespace pelmora {

class Scheduler;

// Matches text without regard to case or diacritics: "resume" is found in "Résumé.txt".
class InsensitiveMatcher {
 public:
  explicit InsensitiveMatcher(const QString& query);
  // `utf8` is a name or a text as bytes; invalid UTF-8 is matched as replacement characters.
  bool matches(std::string_view utf8) const;
  bool isEmpty() const { return folded_.isEmpty(); }

  static QString fold(const QString& text);

 private:
  QString folded_;
  std::string asciiFolded_;  // empty unless the folded query is plain ASCII
};

// A search of a folder tree by name (and optionally by the contents of text files) on worker threads.
// Hidden items are skipped and symlinks never followed. The completion runs on the main thread once the
// walk is over or the result cap is reached; stopping destroys it uncalled and halts the walk at once.
class MetadataQuery {
 public:
  struct Options {
    std::filesystem::path scope;
    QString text;
    bool matchContents = false;
    std::int64_t contentSizeCap = 4 * 1024 * 1024;  // larger files are matched by name only
    int resultCap = 0;                              // 0: no cap
  };
  using Results = std::vector<std::filesystem::path>;

  explicit MetadataQuery(Scheduler& scheduler, QThreadPool* pool = nullptr);
  ~MetadataQuery();
  MetadataQuery(const MetadataQuery&) = delete;
  MetadataQuery& operator=(const MetadataQuery&) = delete;

  // Starts a search, stopping the one running. Results are the matching items below the scope, files
  // and folders, sorted by path.
  void start(Options options, OnceCallback<void(Results)> done);
  void stop();
  bool isRunning() const;
  // Whether a search with `options` would find the item at `path`, which lies below its scope: the same
  // test the walk makes of each item it reads. Main thread or worker.
  static bool matches(const Options& options, const std::filesystem::path& path);

  struct Walk;

 private:
  Scheduler& scheduler_;
  QThreadPool* pool_;
  std::shared_ptr<Walk> walk_;
};

}  // namespace pelmora
