// The row commands of a Dropbox item that change it on Dropbox or ask for its links: rename, new folder,
// delete, moves of dropped rows, the sharing link and view on the web.
#include "DropboxFileElement.h"

#include "DropboxService.h"
#include "elements/Alerts.h"
#include "elements/CoreContext.h"
#include "elements/MoveReport.h"
#include "platform/DropboxClient.h"
#include "platform/FileNames.h"
#include "platform/MainThread.h"

#include <QJsonObject>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// Does nothing when the context has no alerts object, so the callers need no check of their own.
void showAlert(const QString& title, const QString& text) {
  if (Alerts* alerts = CoreContext::current().alerts()) alerts->oneButtonAlert(title, text, u"OK"_s);
}

QString renameTitle(const QString& from, const QString& to) { return u"Unable to rename "_s + from + u" to "_s + to; }

}  // namespace

// Shows the new name at once and asks Dropbox afterwards: a failed move puts the old name back, a
// successful one brings the final name and path. The path stays the old one until the answer
// arrives, because the request and the prefix update both start from it.
void DropboxFileElement::rename(const QString& newName) {
  PELMORA_ASSERT_MAIN_THREAD();
  const QString oldName = name();
  // The name goes into a path as it is: one that would name another place is refused before any request.
  if (const Result<void> valid = FileNames::checkName(newName); !valid) {
    showAlert(renameTitle(oldName, newName), valid.error().description);
    return;
  }
  // Checked before setName(), so the root's row never shows a name that no request would follow.
  if (path.isEmpty()) return;  // the account root has no name on Dropbox
  setName(newName);
  refreshRowView();
  const QString target = joinPath(parentPath(path), newName);
  const std::shared_ptr<DropboxFileElement> self = dropboxSelf();
  // The callback holds the row through self, so the row outlives its removal from the outline
  // while the call runs. Tracking the request lets cancelAll() stop it.
  dropboxService->track(
      dropboxClient().move(path, target, true, [self, oldName, newName](CloudResult<DropboxMetadata> answer) {
        if (!answer) {
          CoreContext::current().log(u"Dropbox rename error:\n"_s + answer.error().description);
          showAlert(renameTitle(oldName, newName), answer.error().toError().description);
          self->setName(oldName);
          self->refreshRowView();
          return;
        }
        if (!answer->pathLower.present() || answer->pathLower.value.isEmpty()) return;
        // The service may have chosen another name (autorename).
        if (answer->name.present() && !answer->name.value.isEmpty()) self->setName(answer->name.value);
        // Copied because updatePathPrefix() is given the old prefix as well as the new one, and
        // path itself is what changes.
        const QString old = self->path;
        self->updatePathPrefix(old, answer->pathLower.value);
        self->refreshRowView();
      }));
}

// Passes a list of one to the service, which asks for confirmation first unless confirmed is set.
// The second argument has no effect here.
void DropboxFileElement::trash(bool confirmed, bool) {
  PELMORA_ASSERT_MAIN_THREAD();
  dropboxService->trash({shared_from_this()}, confirmed);
}

// The completion runs only with a folder that was made: a refused name ends in an alert and a
// failed call in the log, both without calling it.
void DropboxFileElement::createFolder(const QString& name, ElementCallback completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (const Result<void> valid = FileNames::checkName(name); !valid) {
    showAlert(QString(), valid.error().description);
    return;
  }
  const std::shared_ptr<DropboxFileElement> self = dropboxSelf();
  auto done = std::make_shared<ElementCallback>(std::move(completion));
  dropboxService->track(
      dropboxClient().createFolder(joinPath(path, name), true, [self, done](CloudResult<DropboxMetadata> answer) {
        if (!answer) {
          CoreContext::current().log(u"Dropbox create dir error:\n"_s + answer.error().description);
          return;
        }
        // The new row has this folder as its parent but is not put among its children here; that
        // is left to the completion.
        FileElement::Ptr made = fromMetadata(*answer, self);
        if (*done) (*done)(std::move(made));
      }));
}

// Sorts the dropped rows into three groups, each with its own way in: local files are uploaded,
// rows of this account are moved on Dropbox, and rows of other cloud accounts go through
// moveFromOtherAccount(). One fixed row among them refuses the whole drop.
void DropboxFileElement::moveElements(quint8, const QList<FileElement::Ptr>& elements) {
  PELMORA_ASSERT_MAIN_THREAD();
  if (MoveReport::refusesFixedRows(elements)) return;
  std::vector<std::filesystem::path> local;
  QList<FileElement::Ptr> sameAccount;
  std::vector<std::shared_ptr<CloudFileElement>> otherAccounts;
  for (const FileElement::Ptr& element : elements) {
    if (std::optional<std::filesystem::path> file = element->localFile()) {
      // This test must come before the one for any cloud row: a Dropbox row is a cloud row too,
      // and a row of this account would otherwise be treated as coming from another one.
      local.push_back(std::move(*file));
    } else if (dynamic_cast<const DropboxFileElement*>(element.get()) && element->accountId == accountId) {
      sameAccount << element;
    } else if (auto cloud = std::dynamic_pointer_cast<CloudFileElement>(element)) {
      otherAccounts.push_back(std::move(cloud));
    }
  }
  // Keeps this row alive through the calls below and serves as the target of the move.
  const FileElement::Ptr keep = shared_from_this();
  moveFromOtherAccount(otherAccounts);
  for (const std::filesystem::path& url : local) upload(url, nullptr);
  dropboxService->move(sameAccount, keep);
}

// Hands over the item's own existing link if there is one and creates one otherwise. The
// completion gets either a link or an error, and the link type is not used.
void DropboxFileElement::shareLink(LinkType, LinkCallback completion) {
  PELMORA_ASSERT_MAIN_THREAD();
  const std::shared_ptr<DropboxFileElement> self = dropboxSelf();
  // Shared because the listing's callback and the creation's callback nested in it both need the
  // same completion.
  auto done = std::make_shared<LinkCallback>(std::move(completion));
  dropboxService->track(
      dropboxClient().listSharedLinks(path, [self, done](CloudResult<QList<DropboxSharedLink>> listed) {
        // A failed listing is not reported: it falls through to creating a link, just as a listing
        // without the item's own link does.
        if (listed) {
          // Links of the folders above the item are listed too; only the item's own one will do.
          for (const DropboxSharedLink& link : *listed) {
            if (link.id.present() && link.id.value == self->id()) {
              if (*done) (*done)(link.url, std::nullopt);
              return;
            }
          }
        }
        self->dropboxService->track(
            self->dropboxClient().createSharedLink(self->path, {}, [done](CloudResult<DropboxSharedLink> made) {
              if (!made) {
                CoreContext::current().log(u"Dropbox shareable link error:\n"_s + made.error().description);
                if (*done) (*done)(std::nullopt, SimpleError{made.error().description});
                return;
              }
              if (*done) (*done)(made->url, std::nullopt);
            }));
      }));
}

void DropboxFileElement::viewOnWeb() {
  PELMORA_ASSERT_MAIN_THREAD();
  const std::shared_ptr<DropboxFileElement> self = dropboxSelf();
  dropboxService->track(dropboxClient().listSharedLinks(path, [self](CloudResult<QList<DropboxSharedLink>> listed) {
    if (listed && !listed->isEmpty()) {
      openWebPage(listed->first().url);
      return;
    }
    // Public visibility is asked for explicitly here, while shareLink() sends empty settings and
    // leaves the choice to Dropbox.
    const QJsonObject settings{{"requested_visibility"_L1, u"public"_s}};
    self->dropboxService->track(self->dropboxClient().createSharedLink(
        self->path, settings,
        [weak = std::weak_ptr<DropboxService>(self->dropboxService)](CloudResult<DropboxSharedLink> made) {
          // Holds the service only weakly, so this pending call does not keep it alive. If the
          // service has gone by the time of the answer, no page is opened, since nothing could
          // revoke the link later.
          if (!made) {
            CoreContext::current().log(u"Dropbox view on web error:\n"_s + made.error().description);
            return;
          }
          const std::shared_ptr<DropboxService> service = weak.lock();
          if (!service) return;
          // The link was made only for this look: it goes again once the browser has had time to open it.
          service->revokeSharedLinkLater(made->url, Scheduler::Millis(3000));
          openWebPage(made->url);
        }));
  }));
}

}  // namespace pelmora
