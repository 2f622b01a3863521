#pragma once

#include "elements/TransferDelegate.h"

#include <QUrl>

namespace pelmora::test {

// A browser double for transfers: counts reloads and keeps the upload panel's completion.
class RecordingTransferDelegate final : public TransferDelegate {
 public:
  void transferChanged(OnceCallback<void()> completion = nullptr) override;
  void showUploadPanel(OnceCallback<void(QUrl)> completion) override;

  // Answers the open upload panel with `url`.
  void chooseUpload(const QUrl& url);

  int transfersChanged = 0;
  int uploadPanelsShown = 0;
  OnceCallback<void(QUrl)> pendingUpload;
};

}  // namespace pelmora::test
