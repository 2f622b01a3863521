#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QString>

#include <memory>

class QJsonObject;
class QNetworkAccessManager;

namespace pelmora::test {

struct HttpAnswer {
  int status = 0;  // 0 when no answer arrived
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;

  QByteArray header(QByteArrayView name) const;
  QJsonObject json() const;
};

// Sends one request through its own QNetworkAccessManager and spins the event loop until the answer
// (or a failure) arrives. Redirects are not followed.
class HttpCall {
 public:
  HttpCall();
  ~HttpCall();

  HttpAnswer send(const QByteArray& method, const QString& url, const QList<QPair<QByteArray, QByteArray>>& headers = {},
                  const QByteArray& body = {});

 private:
  std::unique_ptr<QNetworkAccessManager> manager_;
};

}  // namespace pelmora::test
