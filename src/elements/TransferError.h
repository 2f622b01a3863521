#pragma once

#include "platform/Result.h"

#include <QString>

#include <optional>

namespace pelmora {

// An error of the program's own, such as "Unable to access download directory".
struct SimpleError {
  std::optional<QString> errorDescription;
};

// The outcome of a folder transfer in which some children failed.
struct FolderError {
  int childErrors = 0;
  int totalChildren = 0;
  std::optional<QString> errorDescription;
};

// The error a transfer ended with: one from an edge (disk, network, service) or one of the two above.
// The description is what the row's error mark shows.
class TransferError {
 public:
  TransferError(Error error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)
  TransferError(const SimpleError& error);                  // NOLINT(google-explicit-constructor)
  TransferError(const FolderError& error);                  // NOLINT(google-explicit-constructor)

  const Error& error() const { return error_; }
  QString description() const { return error_.description; }
  // Set when the error is a folder's: how many of its children failed.
  const std::optional<FolderError>& folder() const { return folder_; }

 private:
  Error error_;
  std::optional<FolderError> folder_;
};

}  // namespace pelmora
