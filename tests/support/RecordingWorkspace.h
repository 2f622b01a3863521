/*
 * Stores what would have been opened, revealed or asked for an icon, and answers with values the
 * test sets beforehand. Requests are stored before the answer is given, so a refused open is
 * listed too.
 */
#pragma once

#include "platform/Workspace.h"

#include <filesystem>
#include <vector>

namespace pelmora::test {

// A workspace double that launches nothing and keeps every request.
class RecordingWorkspace final : public Workspace {
 public:
  bool open(const std::filesystem::path& path) override {
    opened.push_back(path);
    return openSucceeds;
  }
  bool openUrl(const QUrl& url) override {
    openedUrls.push_back(url);
    return openSucceeds;
  }
  // One entry per call, which keeps paths revealed together apart from those of separate calls.
  void reveal(const std::vector<std::filesystem::path>& paths) override { revealed.push_back(paths); }
  QIcon iconForFile(const std::filesystem::path& path) override {
    iconRequests.push_back(path);
    return icon;
  }

  // Answers both open() and openUrl().
  bool openSucceeds = true;
  QIcon icon;
  std::vector<std::filesystem::path> opened;
  std::vector<QUrl> openedUrls;
  std::vector<std::vector<std::filesystem::path>> revealed;
  std::vector<std::filesystem::path> iconRequests;
};

}  // namespace pelmora::test
