#pragma once

#include "platform/OnceCallback.h"

class QUrl;

namespace pelmora {

// What the cloud services ask of the browser window for transfers. Called on the main thread.
class TransferDelegate {
 public:
  virtual ~TransferDelegate() = default;

  // The same throttled outline reload as FileServiceDelegate::refreshFiles.
  virtual void transferChanged(OnceCallback<void()> completion = nullptr) = 0;
  // Lets the user pick a file or folder to upload; `completion` runs only when one was chosen.
  virtual void showUploadPanel(OnceCallback<void(QUrl)> completion) = 0;
};

}  // namespace pelmora
