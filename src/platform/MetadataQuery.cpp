/*
 * Searches a folder tree with pool workers that share one Walk. start() puts the scope in it as
 * the first folder and queues run() for each worker; a worker takes a folder, reads it without the
 * lock, then merges its matches and new subfolders under the lock. The walk ends when no folder is
 * pending and none is being read, or when it is stopped. The last worker then posts deliver() to
 * the main thread, which sorts the results and hands them over. InsensitiveMatcher decides each
 * match, trying plain ASCII before full folding.
 */
#include "MetadataQuery.h"

#include "MainThread.h"
#include "Scheduler.h"
#include "UniqueFd.h"

#include <QThreadPool>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace fs = std::filesystem;

namespace pelmora {

namespace {

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// `needle` is lower-case ASCII.
bool containsAsciiInsensitive(std::string_view haystack, std::string_view needle) {
  // A longer needle is refused first, as the unsigned subtraction below would wrap. The needle
  // must not be empty, since front() is read; matches() sees to that.
  if (needle.size() > haystack.size()) return false;
  const char first = needle.front();
  const size_t last = haystack.size() - needle.size();
  for (size_t i = 0; i <= last; ++i) {
    if (lowerAscii(haystack[i]) != first) continue;
    size_t k = 1;
    while (k < needle.size() && lowerAscii(haystack[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

}  // namespace

// Folds the query once for the whole search. "Résumé" becomes "resume", which is ASCII and so
// fills asciiFolded_ as well.
InsensitiveMatcher::InsensitiveMatcher(const QString& query) : folded_(fold(query)) {
  const QByteArray bytes = folded_.toUtf8();
  if (isAscii(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))))
    asciiFolded_ = bytes.toStdString();
}

QString InsensitiveMatcher::fold(const QString& text) {
  // Compatibility decomposition splits letters from their accents (and "ﬁ" into "fi"); the accents go.
  const QString decomposed = text.normalized(QString::NormalizationForm_KD);
  QString result;
  result.reserve(decomposed.size());
  for (QChar c : decomposed)
    if (!c.isMark()) result.append(c);
  return result.toCaseFolded();
}

bool InsensitiveMatcher::matches(std::string_view utf8) const {
  if (folded_.isEmpty()) return false;
  // This holds for mixed text too: the bytes of a multi-byte UTF-8 character are all 0x80 or
  // above, so an ASCII needle cannot match inside one.
  if (!asciiFolded_.empty() && containsAsciiInsensitive(utf8, asciiFolded_)) return true;
  // Plain ASCII text folds to itself; only other text needs the full folding.
  if (isAscii(utf8)) return false;
  return fold(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()))).contains(folded_);
}

// The state shared by the workers of one search and the main thread.
struct MetadataQuery::Walk : std::enable_shared_from_this<Walk> {
  explicit Walk(Options o) : options(std::move(o)), matcher(options.text) {}

  const Options options;
  const InsensitiveMatcher matcher;
  std::atomic<bool> stopped{false};  // cancelled, or the cap was reached

  std::mutex mutex;
  std::condition_variable wake;
  std::vector<std::string> pending;  // folders still to read
  int busy = 0;                      // folders being read
  int workers = 0;
  Results results;
  Scheduler* scheduler = nullptr;  // cleared when the search is stopped: nothing is posted after that

  // Main thread only.
  OnceCallback<void(Results)> done;

  void run();
  void deliver();
  void read(const std::string& folder, std::vector<std::string>& folders, Results& found, std::string& buffer);
  bool contentsMatch(int dirFd, const char* name, std::string& buffer) const;
};

void MetadataQuery::Walk::run() {
  std::vector<std::string> folders;
  Results found;
  std::string buffer;
  for (;;) {
    std::string folder;
    {
      std::unique_lock lock(mutex);
      // An empty list is not the end while another worker is busy, as its folder may still bring
      // subfolders. With nothing pending and busy at 0, no more can come.
      wake.wait(lock, [&] { return stopped.load(std::memory_order_relaxed) || !pending.empty() || busy == 0; });
      if (stopped.load(std::memory_order_relaxed) || pending.empty()) break;
      folder = std::move(pending.back());
      pending.pop_back();
      ++busy;
    }
    folders.clear();
    found.clear();
    read(folder, folders, found, buffer);
    std::lock_guard lock(mutex);
    // Lowering busy and adding the subfolders share one lock; otherwise a waiting worker could see
    // busy at 0 with nothing pending and leave early.
    --busy;
    // With a cap of 100, 98 results so far and 5 found here, two are kept and the walk stops.
    for (auto& path : found) {
      if (options.resultCap > 0 && static_cast<int>(results.size()) >= options.resultCap) break;
      results.push_back(std::move(path));
    }
    if (options.resultCap > 0 && static_cast<int>(results.size()) >= options.resultCap) stopped = true;
    for (auto& sub : folders) pending.push_back(std::move(sub));
    // Wake only as many idle workers as there are new folders, or all of them when the walk is over.
    if (stopped || (busy == 0 && pending.empty()))
      wake.notify_all();
    else
      for (size_t i = 0; i < folders.size() && i < static_cast<size_t>(workers); ++i) wake.notify_one();
  }
  std::lock_guard lock(mutex);
  if (--workers == 0 && scheduler) {
    // The last worker out hands the results to the main thread.
    scheduler->postFromAnyThread([walk = shared_from_this()] { walk->deliver(); });
  }
  wake.notify_all();
}

void MetadataQuery::Walk::deliver() {
  if (!done) return;  // stopped meanwhile
  Results sorted;
  {
    std::lock_guard lock(mutex);
    sorted.swap(results);
  }
  std::sort(sorted.begin(), sorted.end());
  // Moved to a local first: a callback that starts another search reaches stop(), which clears
  // done, and must not destroy the function that is running.
  auto callback = std::move(done);
  callback(std::move(sorted));
}

void MetadataQuery::Walk::read(const std::string& folder, std::vector<std::string>& folders, Results& found,
                               std::string& buffer) {
  // The scope itself may be reached through a symlink; nothing below it is.
  const int noFollow = folder == options.scope.native() ? 0 : O_NOFOLLOW;
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | noFollow));
  if (!fd.valid()) return;  // unreadable folders are skipped
  alignas(struct dirent64) char entries[32 * 1024];
  for (;;) {
    // Each call fills the buffer with as many entries as fit. 0 is the end of the folder; an error
    // ends it too, keeping what was found so far.
    const ssize_t length = ::getdents64(fd.get(), entries, sizeof entries);
    if (length <= 0) break;
    for (ssize_t offset = 0; offset < length;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(entries + offset);
      // Entries differ in length, so each gives its own step. It is taken before any `continue`,
      // or a skipped entry would be read again without end.
      offset += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] == '.') continue;  // hidden, and "." and ".."
      if (stopped.load(std::memory_order_relaxed)) return;
      unsigned char type = entry->d_type;
      // Some file systems give no type, so it is looked up without following links. What is
      // neither folder nor regular file passes as DT_LNK: matched by name only, never opened or
      // entered.
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      const size_t nameLength = std::strlen(name);
      const bool nameMatches = matcher.matches(std::string_view(name, nameLength));
      if (type == DT_DIR) {
        std::string sub;
        sub.reserve(folder.size() + 1 + nameLength);
        sub.append(folder).append(folder.ends_with('/') ? "" : "/").append(name, nameLength);
        if (nameMatches) found.emplace_back(sub);
        folders.push_back(std::move(sub));
      } else if (nameMatches || (options.matchContents && type == DT_REG && contentsMatch(fd.get(), name, buffer))) {
        found.emplace_back(folder + (folder.ends_with('/') ? "" : "/") + name);
      }
    }
  }
}

bool MetadataQuery::Walk::contentsMatch(int dirFd, const char* name, std::string& buffer) const {
  const UniqueFd fd(::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return false;
  struct stat st {};
  bool matched = false;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= options.contentSizeCap) {
    buffer.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t n = ::read(fd.get(), buffer.data() + done, buffer.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // Only the bytes read count: a file that shrank after fstat leaves `done` below the buffer's
    // size, and the rest is not its text.
    const std::string_view text(buffer.data(), done);
    // A NUL byte near the start marks a binary file: only text is searched.
    const bool binary = text.substr(0, 8192).find('\0') != std::string_view::npos;
    matched = !binary && matcher.matches(text);
  }
  return matched;
}

bool MetadataQuery::matches(const Options& options, const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || name.front() == '.') return false;
  // This Walk is never run; it lends its matcher and contentsMatch(), so this test and the search
  // use the same code.
  const Walk walk(options);
  if (walk.matcher.matches(name)) return true;
  if (!options.matchContents) return false;
  const UniqueFd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return false;
  std::string buffer;
  return walk.contentsMatch(dir.get(), name.c_str(), buffer);
}

MetadataQuery::MetadataQuery(Scheduler& scheduler, QThreadPool* pool)
    : scheduler_(scheduler), pool_(pool ? pool : QThreadPool::globalInstance()) {}

MetadataQuery::~MetadataQuery() { stop(); }

void MetadataQuery::start(Options options, OnceCallback<void(Results)> done) {
  PELMORA_ASSERT_MAIN_THREAD();
  stop();
  auto walk = std::make_shared<Walk>(std::move(options));
  walk->done = std::move(done);
  walk->scheduler = &scheduler_;
  walk->pending.push_back(walk->options.scope.native());
  // The workers still start, find nothing pending and leave, so `done` is called with empty
  // results by the usual path.
  if (walk->matcher.isEmpty()) walk->pending.clear();  // an empty query finds nothing
  const int workers = std::max(1, pool_->maxThreadCount());
  // Set before the first task starts, as run() counts it down. A task still queued in the pool
  // counts too, so the results wait until every worker has left.
  walk->workers = workers;
  walk_ = walk;
  for (int i = 0; i < workers; ++i) pool_->start([walk] { walk->run(); });
}

void MetadataQuery::stop() {
  PELMORA_ASSERT_MAIN_THREAD();
  if (!walk_) return;
  walk_->done = nullptr;
  {
    // Under the lock, the last worker either finds no scheduler and posts nothing, or has posted
    // already, and then deliver() finds `done` empty.
    std::lock_guard lock(walk_->mutex);
    walk_->stopped = true;
    walk_->scheduler = nullptr;
  }
  walk_->wake.notify_all();
  walk_.reset();
}

bool MetadataQuery::isRunning() const { return walk_ && walk_->done; }

}  // namespace pelmora
