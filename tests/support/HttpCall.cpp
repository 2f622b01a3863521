/*
 * Copies what a test may ask about a reply into a plain value, so the reply can be deleted before
 * the call returns. Header and JSON lookups then work on that copy alone.
 */
#include "HttpCall.h"

#include "Spin.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

namespace pelmora::test {

// The first match wins when a header repeats, and an absent header reads as empty.
QByteArray HttpAnswer::header(QByteArrayView name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

// A body that is malformed or holds an array gives an empty object.
QJsonObject HttpAnswer::json() const { return QJsonDocument::fromJson(body).object(); }

HttpCall::HttpCall() : manager_(std::make_unique<QNetworkAccessManager>()) {}

HttpCall::~HttpCall() = default;

HttpAnswer HttpCall::send(const QByteArray& method, const QString& url,
                          const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body) {
  QNetworkRequest request{QUrl(url)};
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  // Qt reads the body from this buffer while the loop spins, so it must outlive the transfer.
  QBuffer buffer;
  buffer.setData(body);
  buffer.open(QIODevice::ReadOnly);
  QNetworkReply* reply = manager_->sendCustomRequest(request, method, &buffer);
  HttpAnswer answer;
  const bool finished = spinUntil([&] { return reply->isFinished(); });
  if (finished) {
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.error = reply->error();
    answer.headers = reply->rawHeaderPairs();
    answer.body = reply->readAll();
  } else {
    // The wait ended without a finished reply: status stays 0, and the transfer is aborted.
    answer.error = QNetworkReply::TimeoutError;
    reply->abort();
  }
  delete reply;
  return answer;
}

}  // namespace pelmora::test
