#include "TransferError.h"

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {
// What a described error says when it was made without a text.
QString describedOrGeneric(const std::optional<QString>& text) {
  return text.value_or(u"The operation couldn’t be completed."_s);
}
}  // namespace

TransferError::TransferError(const SimpleError& error)
    : error_{Error::Kind::Unknown, 0, describedOrGeneric(error.errorDescription)} {}

TransferError::TransferError(const FolderError& error)
    : error_{Error::Kind::Unknown, 0, describedOrGeneric(error.errorDescription)}, folder_(error) {}

}  // namespace pelmora
