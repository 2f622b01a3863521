#pragma once

#include "elements/AccountService.h"
#include "local/LocalAccountElement.h"
#include "local/LocalFolder.h"
#include "platform/FolderBookmark.h"
#include "platform/UserDefaults.h"
#include "support/ContextTest.h"
#include "support/RecordingFileServiceDelegate.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pelmora::test {

// A temporary folder tree and local-folder accounts over parts of it, all dropped before the live-object
// check. Changes made through shell() come from another program.
class LocalFolderFixture : public ContextTest {
 protected:
  LocalFolderFixture() = default;
  // With a context of a layer above the core, for the window tests.
  explicit LocalFolderFixture(std::unique_ptr<CoreContext> context) : ContextTest(std::move(context)) {}

  void TearDown() override {
    accounts.clear();
    ContextTest::TearDown();
  }

  std::filesystem::path path(const std::string& relative) const { return root / relative; }
  void write(const std::string& relative, const std::string& content = "x") const {
    std::filesystem::create_directories(path(relative).parent_path());
    std::ofstream(path(relative)) << content;
  }
  void mkdir(const std::string& relative) const { std::filesystem::create_directories(path(relative)); }
  static QString quoted(const std::filesystem::path& path) {
    return QStringLiteral("'") + QFile::decodeName(path.c_str()) + QStringLiteral("'");
  }
  static void shell(const QString& command) {
    ASSERT_EQ(QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command}), 0)
        << command.toStdString();
  }

  // An account over `folder` with its bookmark stored, as the account service would make it.
  std::shared_ptr<LocalFolder> makeAccount(const std::filesystem::path& folder, bool activate = true) {
    AccountConfig config;
    config.uuid = QUuid::createUuid();
    config.brand = Brand::macOS;
    config.sort = Sort::aZ;
    if (auto bookmark = FolderBookmark::create(folder))
      userDefaults().setString(AccountService::bookmarkKey(config.uuid), bookmark->encode());
    auto account = LocalFolder::make(config, folder);
    account->setFileServiceDelegate(&delegate);
    if (activate) account->activate();
    accounts.push_back(account);
    return account;
  }
  // The account's root, expanded and listed, as the outline leaves it.
  static std::shared_ptr<LocalAccountElement> openRoot(const std::shared_ptr<LocalFolder>& account) {
    auto root = account->localRoot();
    root->setExpanded(true);
    root->loadChildren(true);
    return root;
  }

  static FileElement::Ptr child(const FileElement& parent, const QString& name) {
    for (const auto& row : parent.children)
      if (row->name() == name) return row;
    return nullptr;
  }
  static QStringList names(const FileElement& parent) {
    QStringList result;
    for (const auto& row : parent.children) result.append(row->name());
    return result;
  }

  QTemporaryDir dir;
  std::filesystem::path root{QFile::encodeName(dir.path()).toStdString()};
  RecordingFileServiceDelegate delegate;
  std::vector<std::shared_ptr<LocalFolder>> accounts;
};

}  // namespace pelmora::test
