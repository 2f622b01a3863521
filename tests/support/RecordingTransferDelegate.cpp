/*
 * Counts transfer changes and completes each at once, but holds an upload panel's completion until
 * chooseUpload() passes it a URL.
 */
#include "RecordingTransferDelegate.h"

namespace pelmora::test {

void RecordingTransferDelegate::transferChanged(OnceCallback<void()> completion) {
  ++transfersChanged;
  if (completion) completion();
}

void RecordingTransferDelegate::showUploadPanel(OnceCallback<void(QUrl)> completion) {
  ++uploadPanelsShown;
  // Opening another panel replaces the completion held for the previous one.
  pendingUpload = std::move(completion);
}

void RecordingTransferDelegate::chooseUpload(const QUrl& url) {
  if (pendingUpload) pendingUpload(url);
}

}  // namespace pelmora::test
