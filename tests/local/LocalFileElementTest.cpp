#include "local/LocalFileElement.h"

#include "elements/Defaults.h"
#include "elements/LoadingElement.h"
#include "platform/FileOps.h"
#include "support/LocalFolderFixture.h"
#include "support/RecordingLog.h"
#include "support/RecordingWorkspace.h"
#include "support/Spin.h"

#include <QImage>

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

  test::RecordingLog log;
  context().setLogSink(&log);
  for (const auto& folder : {box, empty, gone}) folder->loadChildren(true);
  EXPECT_EQ(names(*box), (QStringList{u"sub"_s, u"a.txt"_s, u"bad\uFFFD.txt"_s}));
  EXPECT_TRUE(empty->children.isEmpty());
  EXPECT_TRUE(gone->children.isEmpty()) << "no Loading row is left behind";
  ASSERT_EQ(log.lines.size(), 1) << "the folder that cannot be read says why, once per listing";
  EXPECT_TRUE(log.lines.first().startsWith(u"Local list error:\n"_s));
  EXPECT_TRUE(log.contains(displayPath(path("gone"))));
  EXPECT_TRUE(log.contains(u"No such file"_s));
  gone->loadChildren(false);
  EXPECT_EQ(log.lines.size(), 2);
  context().setLogSink(nullptr);
  EXPECT_EQ(local(box->children.at(2))->url(), path("box/bad\xff.txt")) << "the path keeps its bytes";
  fs::remove(path("box/bad\xff.txt"));  // QTemporaryDir cannot remove it
}

TEST_F(LocalFileElementTest, RelistingKeepsTheRowOfEveryItemThatStillExists) {
  write("f/keep.txt");
  write("f/change.txt");
  write("f/old-name.txt");
  write("f/replaced");
  write("f/sub/inner.txt");
  ::symlink("nowhere", path("f/link").c_str());
  auto account = makeAccount(root, false);
  auto top = openRoot(account);
  auto folder = child(*top, u"f"_s);
  folder->setExpanded(true);
  folder->loadChildren(true);
  auto sub = local(child(*folder, u"sub"_s));
  sub->setExpanded(true);
  sub->loadChildren(true);
  auto inner = local(child(*sub, u"inner.txt"_s));
  const auto before = folder->children.elements();
  const auto keep = child(*folder, u"keep.txt"_s);
  const auto change = local(child(*folder, u"change.txt"_s));
  const auto renamed = local(child(*folder, u"old-name.txt"_s));
  const auto replaced = child(*folder, u"replaced"_s);
  const auto link = child(*folder, u"link"_s);
  EXPECT_FALSE(link->lastModifiedDate) << "a broken link has no date";

  const auto generation = folder->children.generation();
  folder->loadChildren(false);
  EXPECT_EQ(folder->children.elements(), before) << "nothing changed: the same objects";
  EXPECT_EQ(folder->children.generation(), generation) << "and nothing for the outline to reconcile";

  // Changed in every way an item can change and still be the same item.
  touch("f/change.txt");
  change->cachedImage = QImage(4, 4, QImage::Format_RGB32);
  write("f/sub/more.txt");  // the folder's own date changes
  fs::rename(path("f/old-name.txt"), path("f/new-name.txt"));
  fs::rename(path("f/sub"), path("f/sub-renamed"));
  write("f/nowhere");  // the link now has a date
  fs::remove(path("f/replaced"));
  mkdir("f/replaced");  // another item under the same name
  delegate.calls.clear();
  folder->loadChildren(false);

  EXPECT_EQ(child(*folder, u"keep.txt"_s), keep);
  EXPECT_EQ(child(*folder, u"change.txt"_s), change);
  EXPECT_EQ(change->lastModifiedDate, FileOps::info(path("f/change.txt"))->modified);
  EXPECT_FALSE(change->cachedImage) << "a changed image gets a new thumbnail";
  EXPECT_EQ(child(*folder, u"new-name.txt"_s), renamed);
  EXPECT_EQ(renamed->url(), path("f/new-name.txt"));
  EXPECT_EQ(child(*folder, u"sub-renamed"_s), sub);
  EXPECT_TRUE(sub->isExpanded()) << "a folder whose contents changed stays expanded";
  EXPECT_EQ(sub->children.count(), 1) << "with its loaded rows";
  EXPECT_EQ(inner->url(), path("f/sub-renamed/inner.txt"));
  EXPECT_EQ(child(*folder, u"link"_s), link);
  EXPECT_TRUE(link->lastModifiedDate);
  EXPECT_NE(child(*folder, u"replaced"_s), replaced) << "another item, another row";
  EXPECT_TRUE(child(*folder, u"replaced"_s)->isFolder);
  for (const auto& redrawn : {change, renamed, sub})
    EXPECT_TRUE(delegate.calls.contains(u"refreshCell:"_s + redrawn->id())) << redrawn->name().toStdString();
  EXPECT_FALSE(delegate.calls.contains(u"refreshCell:"_s + keep->id()));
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
