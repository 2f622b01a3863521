/*
 * Fills the widget with a text browser on the bundled help page and takes over what happens on a
 * link click. The constructor turns off the browser's own link handling and connects followLink,
 * which loads the target in place or hands it to the workspace.
 */
#include "HelpViewController.h"

#include "platform/PlatformContext.h"
#include "platform/Workspace.h"

#include <QTextBrowser>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

QUrl HelpViewController::helpPage() { return QUrl(u"qrc:/help/index.html"_s); }

HelpViewController::HelpViewController(PlatformContext& context, QWidget* parent)
    : QWidget(parent), context_(context), browser_(new QTextBrowser(this)) {
  setObjectName(u"HelpViewController"_s);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser_);
  // Every link comes to us: QTextBrowser would otherwise try to show a web page itself.
  browser_->setOpenLinks(false);
  browser_->setOpenExternalLinks(false);
  connect(browser_, &QTextBrowser::anchorClicked, this, &HelpViewController::followLink);
  browser_->setSource(helpPage());
}

void HelpViewController::followLink(const QUrl& link) {
  // A link may be relative: "#keys" on the start page becomes qrc:/help/index.html#keys, so the
  // tests below see a full URL with its scheme.
  const QUrl target = browser_->source().resolved(link);
  if (target.scheme() == u"qrc"_s) {
    browser_->setSource(target);
    return;
  }
  if (target.scheme() == u"https"_s || target.scheme() == u"http"_s || target.scheme() == u"mailto"_s)
    context_.workspace().openUrl(target);
}

}  // namespace pelmora

#include "moc_HelpViewController.cpp"
