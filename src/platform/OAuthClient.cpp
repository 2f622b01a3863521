/*
 * Builds the authorization URL and makes the token calls of an OAuth sign-in. exchangeCode() and
 * refresh() differ only in their form fields; both go through post(), which sends the form, races
 * the answer against a time limit and gives the caller a handle to cancel with. A successful
 * answer passes through decodeAnswer(), while parseError() is given to the transport to turn a
 * service's error body into an error value. The client keeps a copy of each handle so that its
 * destructor can cancel what still runs.
 */
#include "OAuthClient.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrlQuery>

using namespace Qt::Literals::StringLiterals;

namespace pelmora {

namespace {

// Base64url turns every 3 bytes into 4 characters; without padding 32 bytes give 43 characters and
// 64 give 86, none of which needs escaping in a URL.
QString randomText(int bytes) {
  QByteArray random(bytes, Qt::Uninitialized);
  QRandomGenerator::system()->generate(random.begin(), random.end());
  return QString::fromLatin1(random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Names and values are encoded before they are joined, so a separator inside a value cannot split
// a pair: "a&b=c" becomes "a%26b%3Dc", and a space becomes "%20". It serves both the authorization
// query and the POST body.
QByteArray formBody(const QList<QPair<QString, QString>>& form) {
  QByteArray body;
  for (const auto& [name, value] : form) {
    if (!body.isEmpty()) body += '&';
    body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
  }
  return body;
}

// Only the access token is required. Other missing fields read as empty, and an expires_in that is
// missing or not a number reads as 0.
CloudResult<OAuthTokenAnswer> decodeAnswer(const HttpAnswer& answer) {
  const QJsonDocument document = QJsonDocument::fromJson(answer.body);
  const QJsonObject object = document.object();
  OAuthTokenAnswer tokens;
  tokens.accessToken = object.value("access_token"_L1).toString();
  tokens.refreshToken = object.value("refresh_token"_L1).toString();
  tokens.expiresInSecs = static_cast<qint64>(object.value("expires_in"_L1).toDouble());
  tokens.idToken = object.value("id_token"_L1).toString();
  tokens.scope = object.value("scope"_L1).toString();
  tokens.uid = object.value("uid"_L1).toString();
  if (!document.isObject() || tokens.accessToken.isEmpty())
    return CloudError::make(Error::Kind::Decode, answer.status, {}, u"The sign-in service gave no access token"_s);
  return tokens;
}

}  // namespace

OAuthClient::OAuthClient(Scheduler& scheduler, OAuthEndpoints endpoints)
    : scheduler_(scheduler),
      endpoints_(std::move(endpoints)),
      transport_(std::make_unique<CloudTransport>(scheduler, nullptr, &OAuthClient::parseError)) {}

OAuthClient::~OAuthClient() {
  for (CloudRequest& call : calls_) call.cancel();
}

QUrl OAuthClient::authorizationUrl(const QList<QPair<QString, QString>>& parameters) const {
  QUrl url = endpoints_.authorize;
  // The text is already percent-encoded, and StrictMode takes it as such, where DecodedMode would
  // encode each "%" again. Any query in the authorize address is replaced.
  url.setQuery(QString::fromLatin1(formBody(parameters)), QUrl::StrictMode);
  return url;
}

QString OAuthClient::newVerifier() { return randomText(64); }

QString OAuthClient::challenge(const QString& verifier) {
  // The hash runs over the verifier's text, the same characters exchangeCode() sends, not over the
  // random bytes behind it. Its 32 bytes give 43 characters.
  return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                 .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString OAuthClient::newState() { return randomText(32); }

// The description falls back step by step: {"error":"invalid_grant"} alone gives "invalid_grant"
// as both reason and description, and a body that is not JSON, with status 503, gives the sentence
// naming 503.
CloudError OAuthClient::parseError(const HttpAnswer& answer) {
  CloudError error = serviceError(answer);
  const QJsonObject object = QJsonDocument::fromJson(answer.body).object();
  error.reason = object.value("error"_L1).toString();
  error.description = object.value("error_description"_L1).toString();
  if (error.description.isEmpty()) error.description = error.reason;
  if (error.description.isEmpty())
    error.description = u"The sign-in service answered with status %1"_s.arg(answer.status);
  return error;
}

CloudRequest OAuthClient::exchangeCode(const QString& code, const QString& verifier, const QString& redirectUri,
                                       Done<OAuthTokenAnswer> done) {
  QList<QPair<QString, QString>> form{{u"grant_type"_s, u"authorization_code"_s},
                                      {u"code"_s, code},
                                      {u"code_verifier"_s, verifier},
                                      {u"redirect_uri"_s, redirectUri},
                                      {u"client_id"_s, endpoints_.clientId}};
  if (!endpoints_.clientSecret.isEmpty()) form.append({u"client_secret"_s, endpoints_.clientSecret});
  return post(form, std::move(done));
}

CloudRequest OAuthClient::refresh(const QString& refreshToken, Done<OAuthTokenAnswer> done) {
  QList<QPair<QString, QString>> form{
      {u"grant_type"_s, u"refresh_token"_s}, {u"refresh_token"_s, refreshToken}, {u"client_id"_s, endpoints_.clientId}};
  if (!endpoints_.clientSecret.isEmpty()) form.append({u"client_secret"_s, endpoints_.clientSecret});
  return post(form, std::move(done));
}

namespace {

// One token call with its time limit: whichever of the answer and the limit comes first ends it.
struct TimedCall {
  // What the caller holds and cancels; step is the HTTP request beneath it.
  CloudRequest handle;
  CloudRequest step;
  ScheduledTask limit;
  OAuthClient::Done<OAuthTokenAnswer> done;

  void end(CloudResult<OAuthTokenAnswer> result) {
    limit.cancel();
    // done aborts when called twice or when empty, so it runs only if finish() says that this end
    // is the one that counts.
    if (handle.finish()) done(std::move(result));
  }
};

}  // namespace

CloudRequest OAuthClient::post(const QList<QPair<QString, QString>>& form, Done<OAuthTokenAnswer> done) {
  auto call = std::make_shared<TimedCall>();
  call->handle = CloudRequest::make();
  call->done = std::move(done);
  CloudHttpRequest http;
  http.kind = CloudHttpRequest::Kind::WriteOnce;  // a code is redeemed once
  http.method = "POST";
  http.url = endpoints_.token;
  http.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  http.body = formBody(form);
  // The callbacks hold the call weakly, because the call itself owns the limit and the step;
  // strong references there could keep it alive in a circle.
  std::weak_ptr<TimedCall> weak = call;
  // Armed before the call, so that at the same moment this limit comes before the call's own idle limit.
  call->limit = scheduler_.after(kAnswerLimit, [weak] {
    const auto call = weak.lock();
    if (!call) return;
    // The request is stopped before the timeout is reported, as its answer is no longer wanted.
    call->step.cancel();
    call->end(CloudError::make(Error::Kind::Network, 0, {},
                               u"The sign-in service did not answer within %1 seconds"_s.arg(kAnswerLimit.count())));
  });
  call->step = transport_->send(std::move(http), [weak](CloudResult<HttpAnswer> answer) {
    const auto call = weak.lock();
    if (!call) return;
    if (!answer)
      call->end(answer.error());
    else
      call->end(decodeAnswer(*answer));
  });
  // The handle keeps the call alive until it ends or is cancelled.
  call->handle.setCancelAction([call] {
    // A cancelled call tells its caller nothing: done is destroyed uncalled, which also releases
    // whatever it captured.
    call->limit.cancel();
    call->step.cancel();
    call->done = nullptr;
  });
  // Ended calls are swept out whenever a new one starts, so the list does not grow with every
  // refresh: of three calls with two ended, one stays and the new one joins it.
  calls_.erase(std::remove_if(calls_.begin(), calls_.end(), [](const CloudRequest& each) { return !each.isActive(); }),
               calls_.end());
  calls_.push_back(call->handle);
  return call->handle;
}

}  // namespace pelmora
