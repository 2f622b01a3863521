#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace pelmora {

class FileElement;

// What one move that takes its sources away tells the user once it has ended: the sources it copied and
// could not remove. (A move between accounts leaves its sources by design and says so once beforehand; it
// has nothing to report.) Each part of the move holds the report until its transfer has ended; the last
// one to let go shows one alert, later on the scheduler, since a transfer's ending is no place for a modal
// window.
class MoveReport {
 public:
  static std::shared_ptr<MoveReport> make() { return std::make_shared<MoveReport>(); }
  MoveReport() = default;
  ~MoveReport();
  MoveReport(const MoveReport&) = delete;
  MoveReport& operator=(const MoveReport&) = delete;

  // One sentence on a source that stayed, as the user reads it.
  void stayed(const QString& sentence) { stayed_.append(sentence); }

  // A move holding a row that belongs to its account (an account's own row, My Drive and its neighbours)
  // is refused whole before anything is touched: moving such a row would copy all it holds and leave it
  // where it is, or take the account's folder away. True, with an alert naming the rows, when refused.
  static bool refusesFixedRows(const QList<std::shared_ptr<FileElement>>& elements);

 private:
  QStringList stayed_;
};

}  // namespace pelmora
