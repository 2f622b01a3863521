// The desktop's type icons on an X session that names no icon theme (openbox, as on many bare desktops).
#include "platform/Workspace.h"

#include "X11Session.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QTemporaryDir>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;

namespace {

TEST(DesktopWorkspaceOnX11, WithoutAThemeSettingFilesAndFoldersStillGetTypeIcons) {
  if (!test::onX11()) GTEST_SKIP() << "needs an X server";
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir(u"folder"_s));
  QFile text(dir.filePath(u"notes.txt"_s));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("some notes\n");
  text.close();

  DesktopWorkspace workspace;
  for (const char* name : {"folder", "notes.txt"}) {
    const QIcon icon = workspace.iconForFile(QFile::encodeName(dir.filePath(QString::fromLatin1(name))).toStdString());
    EXPECT_FALSE(icon.pixmap(16).isNull()) << name;
  }
}

}  // namespace
