#pragma once

#include <QUrl>
#include <QWidget>

class QTextBrowser;

namespace pelmora {

class PlatformContext;

// The Help window's content: the bundled help page. Links within the page stay in it; links that leave
// it open in the browser.
class HelpViewController final : public QWidget {
  Q_OBJECT

 public:
  // The bundled page.
  static QUrl helpPage();

  explicit HelpViewController(PlatformContext& context, QWidget* parent = nullptr);

  QTextBrowser* textBrowser() const { return browser_; }

 private:
  void followLink(const QUrl& link);

  PlatformContext& context_;
  QTextBrowser* browser_;
};

}  // namespace pelmora
