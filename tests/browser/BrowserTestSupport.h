/*
 * Test doubles that let a browser test see what the browser asks of rows, accounts and the account
 * list. A row writes the verbs it receives into a QStringList owned by the test, in call order,
 * and hands reloads, expansions and repaints to its delegate. An account is built together with
 * its root and passes that root the delegate it is given. Answers for further pages and for icons
 * are kept as callbacks, so the test decides when they arrive. The account list is plain data that
 * the test fills and the source's own methods change.
 */
#pragma once

// Elements, accounts and an account list for the browser tests. Header only: the browser test folder
// compiles only its *Test.cpp files.

#include "browser/AccountSource.h"
#include "elements/Account.h"
#include "elements/AccountElement.h"
#include "elements/FileElement.h"
#include "elements/FileServiceDelegate.h"
#include "elements/UninitializedAccount.h"

#include <QImage>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

namespace pelmora::test {

using namespace Qt::Literals::StringLiterals;

// A row that records the verbs called on it in a shared journal and reaches the browser like the real
// kinds do: through the file-service delegate it is given.
class TestElement : public FileElement {
 public:
  // The id doubles as the name. The journal is borrowed and must outlive the row; with a null one
  // the row works but records nothing.
  static std::shared_ptr<TestElement> make(const QString& id, bool isFolder, QStringList* journal = nullptr,
                                           const QUuid& accountId = QUuid()) {
    auto element = std::make_shared<TestElement>(MakeKey{}, accountId, id, id, isFolder);
    element->journal = journal;
    return element;
  }
  TestElement(MakeKey key, const QUuid& accountId, const QString& id, const QString& name, bool isFolder)
      : FileElement(key, accountId, id, name, QString(), isFolder, std::nullopt, std::nullopt, std::nullopt) {}

  void note(const QString& entry) {
    if (journal) journal->append(entry);
  }

  void loadChildren(bool expanding) override {
    // A folder "d1" gives "load:d1+" when it is loaded for expanding and "load:d1-" otherwise.
    note(u"load:"_s + id() + (expanding ? u"+"_s : u"-"_s));
    // Runs after the entry is written, so whatever the hook records follows its load in the
    // journal.
    if (onLoad) onLoad();
  }
  void search(const QString& query) override { note(u"search:"_s + id() + u':' + query); }
  void searchDebounced(const QString& query) override { note(u"debounced:"_s + id() + u':' + query); }
  void loadMore(const std::optional<QString>& token, OnceCallback<void()> answered) override {
    // A missing token is written as "-", so a first page of "d1" reads "loadMore:d1:-".
    note(u"loadMore:"_s + id() + u':' + token.value_or(u"-"_s));
    // The page stays unanswered until the test calls this. searchMore shares the field, so a
    // second request of either kind replaces the first callback.
    pageAnswer = std::move(answered);
  }
  void searchMore(const QString& query, const std::optional<QString>& token, OnceCallback<void()> answered) override {
    note(u"searchMore:"_s + id() + u':' + query + u':' + token.value_or(u"-"_s));
    pageAnswer = std::move(answered);
  }
  void requestReload() override {
    if (delegate) delegate->refreshFiles();
  }
  void expandRow() override {
    // shared_from_this needs a row that a shared_ptr already owns, which make provides.
    if (delegate) delegate->expand(shared_from_this());
  }
  void refreshRowView() override {
    if (delegate) delegate->refreshCell(shared_from_this());
  }
  void rename(const QString& newName) override { note(u"rename:"_s + id() + u':' + newName); }
  void trash(bool confirmed, bool permanent) override {
    // An unconfirmed call on "a" gives "trash:a:asked"; a confirmed permanent one gives
    // "trash:a:confirmed:permanent".
    note(u"trash:"_s + id() + (confirmed ? u":confirmed"_s : u":asked"_s) + (permanent ? u":permanent"_s : u""_s));
  }
  void createFolder(const QString& name, ElementCallback completion) override {
    note(u"createFolder:"_s + id() + u':' + name);
    // The new row shares this row's journal and account, and completion runs before this call
    // returns. It knows its parent but is not put among the parent's children; that is left to the
    // receiver.
    auto made = TestElement::make(name.isEmpty() ? u"unnamed"_s : name, true, journal, accountId);
    made->parent = weak_from_this();
    made->account = account;
    completion(made);
  }
  void createFile(const QString& name, ElementCallback completion) override {
    note(u"createFile:"_s + id() + u':' + name);
    auto made = TestElement::make(name, false, journal, accountId);
    made->parent = weak_from_this();
    made->account = account;
    completion(made);
  }
  void receiveUrl(quint8 mode, const QUrl& url) override {
    note(u"receive:"_s + id() + u':' + QString::number(mode) + u':' + url.fileName());
  }
  void receiveUrls(quint8 mode, const QList<QUrl>& urls) override {
    // Two URLs leave two "receive" entries, each with the mode and the bare file name.
    for (const QUrl& url : urls) receiveUrl(mode, url);
  }
  QImage icon(IconCallback completion) override {
    // The caller gets a tiny image at once, and the callback waits here until a test delivers the
    // late icon.
    lateIcon = std::move(completion);
    return QImage(2, 2, QImage::Format_ARGB32);
  }

  QStringList* journal = nullptr;
  FileServiceDelegate* delegate = nullptr;
  std::function<void()> onLoad;
  OnceCallback<void()> pageAnswer;
  IconCallback lateIcon;
};

// An account root whose availability the test sets.
class TestRoot final : public TestElement, public AccountElement {
 public:
  static std::shared_ptr<TestRoot> make(const QString& name, const QUuid& accountId, QStringList* journal) {
    auto root = std::make_shared<TestRoot>(MakeKey{}, accountId, name);
    root->journal = journal;
    return root;
  }
  TestRoot(MakeKey key, const QUuid& accountId, const QString& name)
      : TestElement(key, accountId, u"root"_s, name, true) {}

  bool enabled() const override { return isEnabled; }
  bool isEnabled = true;
};

// An account of any brand over a TestRoot; it hands the browser on to its root, as the real accounts do.
class TestAccount final : public Account {
  // Private, with an explicit constructor, so code outside cannot name it or pass {} for it:
  // accounts come from make, which also attaches the root.
  struct Key {
    explicit Key() = default;
  };

 public:
  static std::shared_ptr<TestAccount> make(const QString& name, Brand brand, QStringList* journal = nullptr,
                                           Sort sort = Sort::aZ) {
    const QUuid uuid = QUuid::createUuid();
    auto account = std::make_shared<TestAccount>(Key{}, name, AccountConfig{uuid, brand, sort, true, std::nullopt},
                                                 TestRoot::make(name, uuid, journal));
    attachRoot(account);
    return account;
  }
  TestAccount(Key, const QString& name, const AccountConfig& config, std::shared_ptr<FileElement> root)
      : Account(name, config, std::move(root)) {}

  // The cast holds because make is the one place that supplies the root, and it supplies a
  // TestRoot.
  TestRoot& root() const { return static_cast<TestRoot&>(*rootElement); }

  void setFileServiceDelegate(FileServiceDelegate* delegate) override {
    fileServiceDelegate = delegate;
    // The root alone receives the delegate. A child row needs its own set by the test before its
    // reloads and repaints get anywhere.
    root().delegate = delegate;
  }
  void sortChanged() override { root().note(u"sortChanged:"_s + name); }

  FileServiceDelegate* fileServiceDelegate = nullptr;
};

// The accounts shown, kept by the test; records what the browser asks of it.
class FakeAccountSource final : public AccountSource {
 public:
  Accounts accounts() const override { return list; }
  void moveAccount(qsizetype from, qsizetype to) override {
    // `to` is the position after the move. Moving 0 to 2 journals "move:0>2" and then "store".
    list.move(from, to);
    journal.append(u"move:"_s + QString::number(from) + u'>' + QString::number(to));
    storeAccounts();
  }
  void storeAccounts() override { journal.append(u"store"_s); }
  void retryAccount(const std::shared_ptr<UninitializedAccount>& account) override {
    journal.append(u"retry:"_s + account->uuid.toString(QUuid::WithoutBraces));
  }
  void removeAccount(const std::shared_ptr<Account>& account) override {
    journal.append(u"remove:"_s + account->name);
    // One removal thus leaves two entries, "remove:" followed by "unregister:", and runs
    // onUnregister through the shared path.
    unregisterAccount(account->uuid);
  }
  void unregisterAccount(const QUuid& uuid) override {
    for (qsizetype i = 0; i < list.size(); ++i) {
      if (list[i]->uuid != uuid) continue;
      // The name is read before removeAt, which may release the account. An unknown uuid leaves no
      // entry and calls no hook.
      journal.append(u"unregister:"_s + list[i]->name);
      list.removeAt(i);
      if (onUnregister) onUnregister();
      return;
    }
  }

  Accounts list;
  QStringList journal;
  std::function<void()> onUnregister;
};

// Elements with these ids as the children of `parent`, each a folder when its id starts with "d".
inline std::vector<std::shared_ptr<FileElement>> makeChildren(const std::shared_ptr<FileElement>& parent,
                                                              const QStringList& ids, QStringList* journal = nullptr) {
  std::vector<std::shared_ptr<FileElement>> made;
  for (const QString& id : ids) {
    // The ids "d1" and "a1" give a folder and a file; a capital "D" does not count.
    auto child = TestElement::make(id, id.startsWith(u'd'), journal, parent->accountId);
    child->parent = parent;
    child->account = parent->account;
    made.push_back(child);
  }
  return made;
}

inline void setChildren(const std::shared_ptr<FileElement>& parent, const QStringList& ids,
                        QStringList* journal = nullptr) {
  // Replaces the whole list, so earlier children that are not named again are gone.
  parent->children.replaceAll(makeChildren(parent, ids, journal));
}

}  // namespace pelmora::test
