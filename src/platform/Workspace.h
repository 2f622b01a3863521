#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <QUrl>

#include <filesystem>
#include <vector>

namespace pelmora {

// What the desktop does with files for us: open them, show them in the file manager, give their type
// icon. An interface because the real one launches programs; tests use a recording double.
class Workspace {
 public:
  virtual ~Workspace() = default;

  // Opens the file (or folder) with its default application; false when none could be started.
  virtual bool open(const std::filesystem::path& path) = 0;
  virtual bool openUrl(const QUrl& url) = 0;
  // Shows the items selected in the file manager.
  virtual void reveal(const std::vector<std::filesystem::path>& paths) = 0;
  // The icon of the file's type, from the icon theme; null when the theme has none.
  virtual QIcon iconForFile(const std::filesystem::path& path) = 0;
};

// The desktop's own: QDesktopServices for opening, the org.freedesktop.FileManager1 D-Bus service for
// revealing (the parent folder is opened where the service is missing), QMimeDatabase and the icon
// theme for icons, with Adwaita behind a theme that lacks one.
class DesktopWorkspace final : public Workspace {
 public:
  DesktopWorkspace();
  ~DesktopWorkspace() override;

  bool open(const std::filesystem::path& path) override;
  bool openUrl(const QUrl& url) override;
  void reveal(const std::vector<std::filesystem::path>& paths) override;
  QIcon iconForFile(const std::filesystem::path& path) override;

  // The theme icon names tried for a file, best first.
  static QStringList iconNamesForFile(const std::filesystem::path& path);
  // A file URL made from the path's bytes, so that names that are not UTF-8 keep them.
  static QUrl fileUrl(const std::filesystem::path& path);

 private:
  void openParents(const std::vector<std::filesystem::path>& paths);

  QObject context_;  // for the replies of the file manager service
};

}  // namespace pelmora
