/*
 * Runs MetadataQuery over real files in a temporary folder and checks which paths come back. The
 * fixture writes files below root; its search helper starts the one shared query, then keeps
 * turning the scheduler until the completion brings results. The tests go through name matching,
 * content matching, the result cap, and searches stopped or replaced before they can report.
 */
#include "platform/MetadataQuery.h"

#include "support/ContextTest.h"
#include "support/Spin.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThreadPool>

#include <fstream>

using namespace pelmora;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class MetadataQueryTest : public test::ContextTest {
 protected:
  // std::filesystem deletes by raw bytes, so the file whose name is not valid UTF-8 goes as well.
  ~MetadataQueryTest() override { fs::remove_all(root); }

  void file(const std::string& relative, const std::string& contents = "x") {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative, std::ios::binary) << contents;
  }

  // Runs a search to its end and returns the result paths relative to the root.
  std::vector<std::string> search(const QString& text, bool contents = false, int cap = 0) {
    std::optional<MetadataQuery::Results> results;
    query.start({root, text, contents, 64, cap}, [&](MetadataQuery::Results r) { results = std::move(r); });
    EXPECT_TRUE(test::spinUntil([&] {
      scheduler().advance(0ms);
      return results.has_value();
    }));
    std::vector<std::string> relative;
    for (const fs::path& path : results.value_or(MetadataQuery::Results{}))
      relative.push_back(path.lexically_relative(root).native());
    return relative;
  }

  QTemporaryDir dir;
  // Initialised from dir, so it must stay declared after it.
  fs::path root{QFile::encodeName(dir.path()).toStdString()};
  MetadataQuery query{scheduler()};
};

using Names = std::vector<std::string>;

TEST_F(MetadataQueryTest, MatchesNamesWithoutCaseOrDiacriticsAndSkipsHiddenItemsAndLinks) {
  file("r\xc3\xa9sum\xc3\xa9.txt");  // résumé.txt
  file("deep/a/b/RESUME final.pdf");
  file("Resumes/notes.txt");
  file("report.txt");
  file("MONTHLY REPORT.pdf");
  file("na\xefve resume");  // not valid UTF-8
  file(".hidden/resume.txt");
  file(".resume");
  // Named after the unique root and placed beside it: the resume.txt in there could only be found
  // by following the link.
  fs::create_directories(root.parent_path() / (root.filename().native() + "-outside"));
  file("../" + root.filename().native() + "-outside/resume.txt");
  fs::create_directory_symlink(root.parent_path() / (root.filename().native() + "-outside"), root / "link");

  // Compared as a list, so order counts: byte order puts R before d, n and r. Resumes matches as a
  // folder, but its notes.txt does not, since only an item's own name is matched.
  const Names resumes{"Resumes", "deep/a/b/RESUME final.pdf", "na\xefve resume", "r\xc3\xa9sum\xc3\xa9.txt"};
  struct Case {
    QString text;
    Names found;
  } cases[] = {
      {u"resume"_s, resumes},
      {u"R\u00c9SUM\u00c9"_s, resumes},
      {u"re\u0301sume\u0301"_s, resumes},  // decomposed accents in the query
      {u"report"_s, {"MONTHLY REPORT.pdf", "report.txt"}},
      {u"nothing like it"_s, {}},
      {u""_s, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(search(c.text), c.found) << c.text.toStdString();
  fs::remove_all(root.parent_path() / (root.filename().native() + "-outside"));
}

TEST_F(MetadataQueryTest, MatchesContentsOfTextFilesUpToTheSizeCap) {
  file("letter.txt", "Dear team, the quarterly R\xc3\xa9sum\xc3\xa9 is attached.");
  // The explicit length of 19 keeps the three NUL bytes. The file is under the size cap, so they
  // alone keep it out of the results.
  file("binary.dat", std::string("quarterly resume\0\0\0", 19));
  file("big.txt", std::string(100, ' ') + "quarterly resume");  // over the 64-byte cap of these tests
  file("other.txt", "nothing here");

  EXPECT_EQ(search(u"quarterly resume"_s, true), Names{"letter.txt"});
  EXPECT_EQ(search(u"quarterly resume"_s, false), Names{});
}

TEST_F(MetadataQueryTest, StopsAtTheResultCap) {
  for (int i = 0; i < 40; ++i) file(std::to_string(i % 4) + "/match" + std::to_string(i));
  EXPECT_EQ(search(u"match"_s, false, 25).size(), 25u);
  EXPECT_EQ(search(u"match"_s).size(), 40u);
}

TEST_F(MetadataQueryTest, AStoppedOrReplacedSearchDeliversNothing) {
  for (int i = 0; i < 200; ++i) file(std::to_string(i % 20) + "/f" + std::to_string(i));
  // Counts the owners of the captured pointer: 2 while the query holds the completion, back to 1
  // once that is destroyed.
  auto alive = std::make_shared<int>(0);
  bool first = false;
  query.start({root, u"f"_s}, [&first, alive](MetadataQuery::Results) { first = true; });
  query.stop();
  EXPECT_EQ(alive.use_count(), 1) << "the completion is destroyed uncalled";
  EXPECT_FALSE(query.isRunning());

  query.start({root, u"f1"_s}, [&first](MetadataQuery::Results) { first = true; });
  EXPECT_EQ(search(u"f19"_s).size(), 11u);  // f19 and f190 to f199
  // Lets the replaced search's worker finish, then turns the scheduler and the event loop, so that
  // a late delivery would set first before it is checked.
  QThreadPool::globalInstance()->waitForDone();
  scheduler().advance(0ms);
  QCoreApplication::processEvents();
  scheduler().advance(0ms);
  EXPECT_FALSE(first);
}

}  // namespace
