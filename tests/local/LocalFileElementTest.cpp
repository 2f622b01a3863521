#include "local/LocalFileElement.h"

#include "elements/Defaults.h"
#include "elements/IconKeys.h"
#include "elements/IconService.h"
#include "elements/LoadingElement.h"
#include "support/LocalFolderFixture.h"
#include "support/RecordingWorkspace.h"
#include "support/Spin.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;
namespace fs = std::filesystem;

namespace {

class LocalFileElementTest : public test::LocalFolderFixture {
 protected:
  // Sets the modification time, as an editor saving the file would.
  void touch(const std::string& relative) const {
    fs::last_write_time(path(relative), fs::last_write_time(path(relative)) - std::chrono::hours(24));
  }
  std::shared_ptr<LocalFileElement> local(const FileElement::Ptr& row) const {
    return std::dynamic_pointer_cast<LocalFileElement>(row);
  }
};

TEST_F(LocalFileElementTest, ListsVisibleItemsOnlyAndAVanishedFolderAsEmpty) {
  write("box/a.txt");
  write("box/.hidden");
  mkdir("box/.git");
  mkdir("box/sub");
  write("box/bad\xff.txt");  // not valid UTF-8
  mkdir("empty");
  mkdir("gone");
  auto account = makeAccount(root, false);
  auto top = test::LocalFolderFixture::openRoot(account);
  auto box = local(child(*top, u"box"_s));
  auto empty = local(child(*top, u"empty"_s));
  auto gone = local(child(*top, u"gone"_s));
  ASSERT_TRUE(box && empty && gone);
  EXPECT_EQ(gone->children.count(), 1) << "a folder starts with its Loading row";
  fs::remove(path("gone"));

  for (const auto& folder : {box, empty, gone}) folder->loadChildren(true);
  EXPECT_EQ(names(*box), (QStringList{u"sub"_s, u"a.txt"_s, u"bad\uFFFD.txt"_s}));
  EXPECT_TRUE(empty->children.isEmpty());
  EXPECT_TRUE(gone->children.isEmpty()) << "no Loading row is left behind";
  EXPECT_EQ(local(box->children.at(2))->url(), path("box/bad\xff.txt")) << "the path keeps its bytes";
  fs::remove(path("box/bad\xff.txt"));  // QTemporaryDir cannot remove it
}

TEST_F(LocalFileElementTest, RelistingKeepsUnchangedRowsAndReplacesChangedOnes) {
  write("f/keep.txt");
  write("f/change.txt");
  write("f/sub/inner.txt");
  ::symlink("nowhere", path("f/link").c_str());
  auto account = makeAccount(root, false);
  auto top = openRoot(account);
  auto folder = child(*top, u"f"_s);
  folder->setExpanded(true);
  folder->loadChildren(true);
  auto sub = child(*folder, u"sub"_s);
  sub->setExpanded(true);
  sub->loadChildren(true);
  const auto before = folder->children.elements();
  const auto keep = child(*folder, u"keep.txt"_s);
  const auto change = child(*folder, u"change.txt"_s);
  const auto link = child(*folder, u"link"_s);
  EXPECT_FALSE(link->lastModifiedDate) << "a broken link has no date";

  const auto generation = folder->children.generation();
  folder->loadChildren(false);
  EXPECT_EQ(folder->children.elements(), before) << "nothing changed: the same objects";
  EXPECT_EQ(folder->children.generation(), generation) << "and nothing for the outline to reconcile";
  EXPECT_TRUE(child(*folder, u"sub"_s)->isExpanded());
  EXPECT_EQ(child(*folder, u"sub"_s)->children.count(), 1);

  touch("f/change.txt");
  write("f/nowhere");  // the link now has a date
  folder->loadChildren(false);
  EXPECT_EQ(child(*folder, u"keep.txt"_s), keep);
  EXPECT_EQ(child(*folder, u"sub"_s), sub);
  EXPECT_NE(child(*folder, u"change.txt"_s), change);
  EXPECT_EQ(child(*folder, u"change.txt"_s)->id(), change->id()) << "the id is the file's identity";
  EXPECT_NE(child(*folder, u"link"_s), link);
}

TEST_F(LocalFileElementTest, MovingARowRebasesEveryLoadedDescendant) {
  write("a/b/c/d.txt");
  auto account = makeAccount(root, false);
  auto top = openRoot(account);
  auto a = local(child(*top, u"a"_s));
  a->loadChildren(true);
  auto b = local(child(*a, u"b"_s));
  b->loadChildren(true);
  auto c = local(child(*b, u"c"_s));
  c->loadChildren(true);
  auto d = local(child(*c, u"d.txt"_s));

  fs::rename(path("a"), path("z"));
  a->setUrl(path("z"));
  EXPECT_EQ(b->url(), path("z/b"));
  EXPECT_EQ(d->url(), path("z/b/c/d.txt"));

  // A merge keeps the rows and their locations stay true.
  a->loadChildren(false);
  b->loadChildren(false);
  EXPECT_EQ(child(*a, u"b"_s), b);
  EXPECT_EQ(child(*c, u"d.txt"_s), d);
  EXPECT_EQ(d->url(), path("z/b/c/d.txt"));
}

TEST_F(LocalFileElementTest, DisplayPathIsBuiltFromThePath) {
  auto account = makeAccount(root, false);
  const auto top = account->rootElement;
  struct Case {
    const char* path;
    QString expected;
  } cases[] = {
      {"/home/ann/Notes/list.txt", u"home \u25B8 ann \u25B8 Notes \u25B8 list.txt"_s},
      {"/Users", u"Users"_s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(LocalFileElement::make(fs::path(c.path), top)->displayPath(), c.expected);
  }
}

// A desktop theme without an icon for the type (no icon theme set, as on a bare X session): our own generic
// file and folder icons, never the placeholder of a row whose icon is still on its way. A theme icon wins.
TEST_F(LocalFileElementTest, WithoutAThemeIconRowsShowOurGenericFileAndFolderIcons) {
  test::RecordingWorkspace workspace;
  context().setWorkspace(&workspace);
  write("notes.txt");
  mkdir("folder");
  auto account = makeAccount(root, false);
  auto top = openRoot(account);
  const IconService& icons = context().iconService();
  const QImage placeholder = *icons.cachedIcon(iconKey(GeneralIcon::threeDots));
  const QImage file = *icons.cachedIcon(iconKey(DropboxIcon::file));
  const QImage folder = *icons.cachedIcon(iconKey(DropboxIcon::folder));
  ASSERT_NE(file, placeholder);
  ASSERT_NE(folder, file);
  EXPECT_EQ(child(*top, u"notes.txt"_s)->icon(nullptr), file);
  EXPECT_EQ(child(*top, u"folder"_s)->icon(nullptr), folder);

  QPixmap themed(16, 16);
  themed.fill(Qt::red);
  workspace.icon = QIcon(themed);
  EXPECT_EQ(child(*top, u"notes.txt"_s)->icon(nullptr).pixelColor(0, 0), QColor(Qt::red));
}

TEST_F(LocalFileElementTest, ThumbnailsAreSmallLoadedInTheBackgroundAndReleasedAfterCollapse) {
  test::RecordingWorkspace workspace;
  context().setWorkspace(&workspace);
  mkdir("pics");
  QImage big(2000, 1000, QImage::Format_RGB32);
  big.fill(Qt::blue);
  ASSERT_TRUE(big.save(QFile::decodeName(path("pics/wide.png").c_str())));
  auto account = makeAccount(root, false);
  auto top = openRoot(account);
  auto pics = local(child(*top, u"pics"_s));
  pics->setExpanded(true);
  pics->loadChildren(true);
  auto wide = local(child(*pics, u"wide.png"_s));

  context().defaults().localImageGenericIcon.setEnabled(true);
  wide->icon(nullptr);
  account->thumbnailPool().waitForDone();
  advance(0);
  EXPECT_FALSE(wide->cachedImage) << "no thumbnail while the generic icon is asked for";
  EXPECT_EQ(workspace.iconRequests, std::vector<fs::path>{path("pics/wide.png")});
  wide->open();
  EXPECT_EQ(workspace.opened, std::vector<fs::path>{path("pics/wide.png")});

  context().defaults().localImageGenericIcon.setEnabled(std::nullopt);
  QSize delivered;
  wide->icon([&](QImage image, FileElement::Ptr) { delivered = image.size(); });
  ASSERT_TRUE(test::spinUntil([&] {
    advance(0);
    return wide->cachedImage.has_value();
  }));
  EXPECT_EQ(wide->cachedImage->size(), QSize(32, 16));
  EXPECT_EQ(delivered, QSize(32, 16));

  pics->setExpanded(false);
  advance(10);
  pics->setExpanded(true);  // back within the delay: kept
  pics->setExpanded(false);
  advance(14.9);
  EXPECT_TRUE(wide->cachedImage);
  advance(0.2);
  EXPECT_FALSE(wide->cachedImage);
  context().setWorkspace(nullptr);
}

}  // namespace
