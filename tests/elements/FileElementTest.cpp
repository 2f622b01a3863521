/*
 * Checks what all kinds of row share: identity by id, the child list and its id index, paths built
 * from parents, and walks over expanded rows. Elements are made without an account, and parent
 * links are set by hand where a test needs them. A recording subclass writes the verbs called on
 * it into a list owned by the test, so one list shows both which verbs ran and in what order
 * across several elements. Tags come from a counter in the context, so the order in which elements
 * are made matters.
 */
#include "elements/FileElement.h"

#include "elements/LoadMoreElement.h"
#include "elements/LoadingElement.h"
#include "support/ContextTest.h"

#include <QImage>
#include <QStringList>
#include <QUrl>

#include <climits>
#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {
namespace {

// An element that records the verbs the base walks call on it.
class RecordingElement : public FileElement {
 public:
  // The element borrows the list, which must outlive any verb call; the verbs write to it without
  // a null check.
  static std::shared_ptr<RecordingElement> make(const QString& id, bool isFolder, QStringList* calls) {
    auto element = std::make_shared<RecordingElement>(MakeKey{}, id, isFolder);
    element->calls = calls;
    return element;
  }
  // The id is also the name, which is why a rename to the id counts as unchanged.
  RecordingElement(MakeKey key, const QString& id, bool isFolder)
      : FileElement(key, QUuid(), id, id, QString(), isFolder, std::nullopt, std::nullopt, std::nullopt) {}

  // The trailing "+" or "-" tells whether the load was for expanding. The call is logged before
  // the hook runs, so the log keeps call order even when the hook replaces the children.
  void loadChildren(bool expanding) override {
    calls->append(u"load:"_s + id() + (expanding ? u"+"_s : u"-"_s));
    if (onLoad) onLoad();
  }
  void expandRow() override { calls->append(u"expand:"_s + id()); }
  void rename(const QString& newName) override { calls->append(u"rename:"_s + newName); }
  void createFolder(const QString& name, ElementCallback) override { calls->append(u"createFolder:"_s + name); }
  void createFile(const QString& name, ElementCallback) override { calls->append(u"createFile:"_s + name); }
  void receiveUrl(quint8 mode, const QUrl& url) override {
    calls->append(u"receive:"_s + QString::number(mode) + u':' + url.fileName());
  }

  QStringList* calls = nullptr;
  // Lets a test change the children in the middle of a walk; left empty, it is skipped.
  std::function<void()> onLoad;
};

FileElement::Ptr file(const QString& name) { return FileElement::make(QUuid(), name, name, QString(), false); }
// A folder starts with a placeholder child, so tests that count rows remove it first or include it
// in their numbers.
FileElement::Ptr folder(const QString& name) { return FileElement::make(QUuid(), name, name, QString(), true); }

QStringList ids(const IndexedArray& children) {
  QStringList result;
  for (const auto& child : children) result.append(child->id());
  return result;
}

class FileElementTest : public test::ContextTest {};

TEST_F(FileElementTest, NewFolderHasOneLoadingChildWithTheNextTag) {
  const QUuid account = QUuid::createUuid();
  const auto made = FileElement::make(account, u"f1"_s, u"Folder"_s, u"icon"_s, true);
  // The counter starts at 1 in a new context: the folder takes 1, its placeholder 2 and the next
  // file 3.
  EXPECT_EQ(made->tag, 1);
  ASSERT_EQ(made->children.count(), 1);
  const auto loading = made->children.at(0);
  EXPECT_NE(dynamic_cast<LoadingElement*>(loading.get()), nullptr);
  EXPECT_EQ(loading->id(), u"Loading");
  EXPECT_EQ(loading->name(), u"");
  EXPECT_EQ(loading->accountId, account);
  EXPECT_FALSE(loading->isFolder);
  // The placeholder carries the account's id but no link to the parent or the account, so code
  // that walks upwards from it finds nothing.
  EXPECT_TRUE(loading->parent.expired());
  EXPECT_TRUE(loading->account.expired());
  EXPECT_EQ(loading->tag, made->tag + 1);
  EXPECT_EQ(made->children.lookup(u"Loading"_s), loading);

  const auto plain = FileElement::make(account, u"f2"_s, u"File"_s, QString(), false);
  EXPECT_TRUE(plain->children.isEmpty());
  EXPECT_EQ(plain->tag, 3);
}

TEST_F(FileElementTest, TagsWrapToZeroAfterIntMaxMinusOne) {
  // INT_MAX itself is not handed out: the tag after INT_MAX - 1 is 0. Tags can therefore repeat in
  // a very long run.
  context().setNextTag(INT_MAX - 1);
  const auto a = file(u"a"_s);
  const auto b = file(u"b"_s);
  const auto c = file(u"c"_s);
  EXPECT_EQ(a->tag, INT_MAX - 1);
  EXPECT_EQ(b->tag, 0);
  EXPECT_EQ(c->tag, 1);
}

TEST_F(FileElementTest, IdentityIsTheIdAlone) {
  const auto a = FileElement::make(QUuid::createUuid(), u"same"_s, u"One"_s, QString(), false);
  // Differs from the first in account, name and folder flag, and still counts as the same.
  // Comparing rows of different accounts needs the account id as well.
  const auto b = FileElement::make(QUuid::createUuid(), u"same"_s, u"Two"_s, QString(), true);
  const auto c = file(u"other"_s);
  EXPECT_TRUE(a->sameId(*b));
  EXPECT_EQ(a->idHash(), b->idHash());
  EXPECT_FALSE(a->sameId(*c));
}

TEST_F(FileElementTest, TheIdSwitchesBetweenTextAndFileIdentityBothWays) {
  QString text = u"alpha"_s;
  const auto element = file(text);
  const auto twin = file(text);
  struct Step {
    QString setText;  // empty: set the file identity below
    std::uint64_t device;
    std::uint64_t inode;
    QString id;
    bool isFile;
  };
  // From the starting text, the steps go to file, file, text, text, file and text, so each kind of
  // switch occurs. Text in the exact form "file-id:3:4" is taken as a file identity.
  // "file-id:01:2" stays text, because numbers would give it back as "file-id:1:2", a different
  // id.
  const Step steps[] = {
      {u"file-id:3:4"_s, 0, 0, u"file-id:3:4"_s, true},  {{}, 5, 6, u"file-id:5:6"_s, true},
      {u"beta"_s, 0, 0, u"beta"_s, false},               {u"gamma"_s, 0, 0, u"gamma"_s, false},
      {{}, 7, 8, u"file-id:7:8"_s, true},                {u"file-id:01:2"_s, 0, 0, u"file-id:01:2"_s, false},
  };
  QString previous = text;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.id.toStdString());
    if (step.setText.isEmpty()) {
      element->setFileId(step.device, step.inode);
    } else {
      text = step.setText;
      element->setId(text);
      text.append(u'!');  // the element keeps its own text
    }
    EXPECT_EQ(element->id(), step.id);
    EXPECT_EQ(element->idKey().isFile, step.isFile);
    EXPECT_TRUE(element->hasId(IndexedArray::Key::of(step.id)));
    // Each step's id differs from the one before, so a match here would mean the old form was left
    // behind.
    EXPECT_FALSE(element->hasId(IndexedArray::Key::of(previous)));
    // The hash must equal that of a key built from the text, whichever form the element holds, or
    // a lookup by text would miss it.
    EXPECT_EQ(element->idHash(), IndexedArray::Key::of(step.id).hash());
    previous = step.id;
  }
  EXPECT_EQ(twin->id(), u"alpha"_s) << "an element made from the same text keeps it";
  EXPECT_FALSE(twin->sameId(*element));
}

TEST_F(FileElementTest, DuplicateIdsKeepBothRowsAndRemovalTakesTheFirst) {
  const auto parent = folder(u"p"_s);
  parent->removeLoadingElement();
  const auto first = file(u"x"_s);
  const auto second = FileElement::make(QUuid(), u"x"_s, u"second"_s, QString(), false);
  parent->appendChild(first);
  parent->appendChild(second);
  EXPECT_EQ(parent->children.count(), 2);
  // The index has one entry per id, and the row appended later takes it over. The list itself
  // keeps both.
  EXPECT_EQ(parent->children.lookup(u"x"_s), second);

  parent->removeChild(*second);  // removes by id, so the first row goes
  ASSERT_EQ(parent->children.count(), 1);
  EXPECT_EQ(parent->children.at(0), second);
  // The entry went with the removed row, so the row that stays is in the list but cannot be found
  // by its id.
  EXPECT_FALSE(parent->children.containsId(u"x"_s));
  EXPECT_TRUE(parent->children.isConsistent());
}

// The parent indexes its rows by id: a row whose id changes must take its entry along, or the entry keeps
// the row's address after the row has gone and the next row of that id is filed beside freed memory.
TEST_F(FileElementTest, ARowWhoseIdChangesStaysFindableAndLeavesNoEntryBehindWhenItGoes) {
  struct Case {
    const char* what;
    std::function<void(FileElement&)> change;
    QString newId;
  };
  const Case cases[] = {
      {"text to text", [](FileElement& row) { row.setId(u"id:made"_s); }, u"id:made"_s},
      {"text to a file identity", [](FileElement& row) { row.setFileId(3, 4); }, u"file-id:3:4"_s},
      {"text to a file identity as text", [](FileElement& row) { row.setId(u"file-id:5:6"_s); }, u"file-id:5:6"_s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto parent = folder(u"p"_s);
    parent->removeLoadingElement();
    for (int i = 0; i < 20; ++i) parent->appendChild(file(u"other-%1"_s.arg(i)));
    auto moving = file(u"upload-1"_s);
    // The row reaches its parent's index through this link when its id changes.
    moving->parent = parent;
    parent->insertChild(moving, 0);
    // A second row of the old id, listed first, takes the old id's entry once the moving row leaves it.
    const auto twin = file(u"upload-1"_s);
    parent->insertChild(twin, 0);
    parent->children.replaceAll(parent->children.elements());  // the last of equal ids is indexed: `moving`
    ASSERT_EQ(parent->children.lookup(u"upload-1"_s), moving);

    // One change has two effects on the index: the new id leads to this row, and the old id passes
    // to the twin, which still bears it.
    c.change(*moving);
    EXPECT_TRUE(parent->children.isConsistent());
    EXPECT_EQ(parent->children.lookup(c.newId), moving);
    EXPECT_EQ(parent->children.lookup(u"upload-1"_s), twin);

    // Removal goes by the current id, so the new one must already be indexed and the twin must not
    // be taken instead.
    parent->removeChild(*moving);
    EXPECT_EQ(parent->children.indexOf(moving.get()), -1);
    // Lets go of the row, so that an entry left behind would now hold the address of a destroyed
    // element.
    moving.reset();
    EXPECT_TRUE(parent->children.isConsistent());
    // Files new rows under both ids the departed row has had, where a leftover entry would be met.
    for (const QString& id : {c.newId, u"upload-1"_s}) parent->appendChild(file(id));
    // Twenty others, the moving row and the twin make 22; one left and two came, which gives 23.
    EXPECT_EQ(parent->children.count(), 23);
    EXPECT_TRUE(parent->children.isConsistent());
  }

  // A row its parent does not hold changes its id alone.
  const auto parent = folder(u"p"_s);
  const auto stray = file(u"a"_s);
  stray->parent = parent;
  stray->setId(u"b"_s);
  EXPECT_EQ(stray->id(), u"b"_s);
  EXPECT_FALSE(parent->children.containsId(u"b"_s));
  EXPECT_TRUE(parent->children.isConsistent());
}

TEST_F(FileElementTest, RemovingWhatIsNotAChildChangesNothing) {
  const auto parent = folder(u"p"_s);
  parent->appendChild(file(u"a"_s));
  // The generation is compared below to show that a removal without a match does not count as a
  // change.
  const auto generation = parent->children.generation();
  parent->removeChild(*file(u"stranger"_s));
  parent->removeChildNamed(u"stranger"_s);
  EXPECT_EQ(ids(parent->children), QStringList({u"Loading"_s, u"a"_s}));
  EXPECT_EQ(parent->children.indexedCount(), 2);
  EXPECT_EQ(parent->children.generation(), generation);

  // Shifts "a" from index 1 to 2, so the removal by id that follows must find it at its new place.
  parent->insertChild(file(u"top"_s), 0);
  parent->removeChildNamed(u"a"_s);
  EXPECT_EQ(ids(parent->children), QStringList({u"top"_s, u"Loading"_s}));
  EXPECT_TRUE(parent->children.isConsistent());
}

TEST_F(FileElementTest, RemoveLoadingElementLooksOnlyAtTheLastChild) {
  struct Case {
    const char* name;
    QStringList before;  // "Loading" makes a placeholder row
    QStringList after;
  };
  // The starred case adds an ordinary row whose id is "Loading". It stays, so the placeholder is
  // recognised by its type and not by its id. A placeholder in front of other rows stays too.
  const Case cases[] = {
      {"last", {u"a"_s, u"Loading"_s}, {u"a"_s}},
      {"only", {u"Loading"_s}, {}},
      {"first", {u"Loading"_s, u"a"_s}, {u"Loading"_s, u"a"_s}},
      {"a plain row with the id", {u"a"_s, u"Loading*"_s}, {u"a"_s, u"Loading"_s}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A plain file as the parent, because a folder would bring a placeholder of its own.
    const auto parent = file(u"p"_s);
    for (const QString& id : c.before) {
      if (id == u"Loading")
        parent->appendChild(LoadingElement::make(QUuid()));
      else if (id == u"Loading*")
        parent->appendChild(file(u"Loading"_s));
      else
        parent->appendChild(file(id));
    }
    parent->removeLoadingElement();
    EXPECT_EQ(ids(parent->children), c.after);
  }
}

TEST_F(FileElementTest, DisplayPathJoinsTheAncestorsNames) {
  const auto root = folder(u"Work"_s);
  const auto a = folder(u"A"_s);
  const auto b = folder(u"B"_s);
  const auto leaf = file(u"file"_s);
  a->parent = root;
  b->parent = a;
  leaf->parent = b;
  EXPECT_EQ(leaf->displayPath(), u"Work \u25B8 A \u25B8 B \u25B8 file"_s);
  EXPECT_EQ(root->displayPath(), u"Work"_s);
  // Gives the path a child of that name would have, without the child having to exist.
  EXPECT_EQ(b->displayPathAppending(u"x"_s), u"Work \u25B8 A \u25B8 B \u25B8 x"_s);

  const auto orphan = file(u"alone"_s);
  orphan->parent = folder(u"gone"_s);  // the parent dies at once
  // The path begins below the first parent that is gone, here with the row's own name.
  EXPECT_EQ(orphan->displayPath(), u"alone"_s);
}

TEST_F(FileElementTest, DropModeMapsQtActions) {
  struct Case {
    Qt::DropActions actions;
    quint8 mode;
  };
  // Move comes before copy and copy before link when two are offered: 1 for move, 0 for copy. A
  // link alone, or no action, gives 2.
  const Case cases[] = {
      {Qt::MoveAction | Qt::CopyAction, 1}, {Qt::MoveAction, 1}, {Qt::CopyAction, 0},
      {Qt::CopyAction | Qt::LinkAction, 0}, {Qt::LinkAction, 2}, {Qt::IgnoreAction, 2},
  };
  const auto target = folder(u"t"_s);
  for (const Case& c : cases) EXPECT_EQ(target->dropMode(c.actions), c.mode) << c.actions.toInt();
}

TEST_F(FileElementTest, WalksVisitExpandedRowsAndTheChildrenTheirOwnStepLeaves) {
  QStringList calls;
  const auto root = RecordingElement::make(u"root"_s, true, &calls);
  const auto kept = RecordingElement::make(u"kept"_s, true, &calls);
  const auto collapsed = RecordingElement::make(u"collapsed"_s, true, &calls);
  const auto fresh = RecordingElement::make(u"fresh"_s, true, &calls);
  root->setExpanded(true);
  kept->setExpanded(true);
  fresh->setExpanded(true);
  root->children.replaceAll({kept, collapsed});
  // Listing the root again replaces its children, as a listing does; the walk goes on with the new ones.
  root->onLoad = [&] { root->children.replaceAll({collapsed, fresh}); };

  root->reloadExpanded();
  // "kept" is expanded but was replaced during the root's own load, so it is not visited. Reading
  // the children before that load would have reached it and missed "fresh".
  EXPECT_EQ(calls, QStringList({u"load:root-"_s, u"load:fresh-"_s}));

  calls.clear();
  // With the hook off, this walk sees the list as the reload left it: "collapsed" and "fresh".
  root->onLoad = nullptr;
  root->restoreExpansion();
  EXPECT_EQ(calls, QStringList({u"expand:root"_s, u"expand:fresh"_s}));
  // Rows the walk expands are marked; the collapsed one, which it passes over, is not.
  EXPECT_TRUE(root->skipRefreshNextExpand);
  EXPECT_TRUE(fresh->skipRefreshNextExpand);
  EXPECT_FALSE(collapsed->skipRefreshNextExpand);
}

TEST_F(FileElementTest, ReceiveUrlsHandsEachUrlOnInOrder) {
  QStringList calls;
  const auto target = RecordingElement::make(u"t"_s, true, &calls);
  target->receiveUrls(1, {QUrl(u"file:///a/one"_s), QUrl(u"file:///a/two"_s)});
  // An empty list makes no call at all.
  target->receiveUrls(0, {});
  EXPECT_EQ(calls, QStringList({u"receive:1:one"_s, u"receive:1:two"_s}));
}

TEST_F(FileElementTest, NamePromptAnswers) {
  QStringList calls;
  const auto element = RecordingElement::make(u"Notes"_s, true, &calls);
  // No value is an answer too, and leads to no call.
  element->answerRename(std::nullopt);
  element->answerRename(u"Notes"_s);  // unchanged: nothing to do
  // Differs from the current name in case alone and is still a rename, so the comparison is case
  // sensitive.
  element->answerRename(u"notes"_s);
  element->answerNewFolder(std::nullopt, nullptr);
  element->answerNewFolder(u"Sub"_s, nullptr);
  element->answerNewFile(u"a.txt"_s, nullptr);
  EXPECT_EQ(calls, QStringList({u"rename:notes"_s, u"createFolder:Sub"_s, u"createFile:a.txt"_s}));
}

TEST_F(FileElementTest, BaseIconIsTheThreeDotsImage) {
  const auto element = file(u"a"_s);
  EXPECT_FALSE(element->icon(nullptr).isNull());
  EXPECT_TRUE(element->infoIcon().has_value());
}

TEST_F(FileElementTest, LoadMoreRowTakesItsParentsAccountAndPlace) {
  const auto parent = FileElement::make(QUuid::createUuid(), u"p"_s, u"P"_s, QString(), true);
  // Making the row links it to its parent but does not add it; appending is a separate step.
  const auto more = LoadMoreElement::make(u"token"_s, parent, u"query"_s);
  parent->appendChild(more);
  EXPECT_EQ(more->id(), u"LoadMore");
  EXPECT_EQ(more->accountId, parent->accountId);
  EXPECT_EQ(more->parent.lock(), parent);
  EXPECT_EQ(more->nextPageToken, u"token"_s);
  EXPECT_EQ(more->searchString, u"query"_s);
  EXPECT_FALSE(more->isFolder);
  EXPECT_EQ(parent->children.last(), more);
}

}  // namespace
}  // namespace pelmora
