// libvelmora_http: the HTTP transport over Qt Network, loaded by the
// application beside its window's thread (see services/http_transport.h).
// It shares only the transport's interface with the application, no code, so
// that nothing of the application's state exists twice.

#include "services/http_transport.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

namespace velmora {

namespace {

class QtHttpTransport final : public HttpTransport {
public:
    // One network manager per request: each has its own connection pool, and
    // "Connection: close" (a header of the request) has the server end the
    // connection once the answer is sent. Redirects are not followed, so the
    // token never travels elsewhere.
    QCoro::Task<HttpResponse> send(HttpRequest call) override
    {
        // The manager (which owns the reply) and the timer are deleted from
        // the event loop, not with this coroutine: a time-out aborts the reply,
        // which finishes it at once and resumes the coroutine from inside the
        // timer's signal, and the coroutine then ends. Deleting them there,
        // while their own code was still running, crashed the application now
        // and then.
        const auto deleteLater = [](QObject *object) { object->deleteLater(); };
        std::unique_ptr<QNetworkAccessManager, decltype(deleteLater)> manager(new QNetworkAccessManager, deleteLater);
        manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        QNetworkRequest request(call.url);
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        for (const auto &[name, value] : call.headers) request.setRawHeader(name, value);

        QNetworkReply *reply = call.method == "PUT" ? manager->put(request, call.body.value_or(QByteArray()))
                                                    : manager->get(request);
        bool timedOut = false;
        std::unique_ptr<QTimer, decltype(deleteLater)> timer(new QTimer, deleteLater);
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &QTimer::timeout, reply, [reply, &timedOut] {
            timedOut = true;
            reply->abort();
        });
        timer->start(call.timeout);
        co_await reply;
        timer->stop();

        HttpResponse response;
        if (timedOut) {
            response.outcome = HttpResponse::Outcome::timedOut;
            co_return response;
        }
        const auto error = reply->error();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Network and proxy failures (refused, name not found, TLS, dropped)
        // have codes below 200; HTTP statuses map to the higher ones.
        if (!status.isValid() || (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)) {
            response.outcome = HttpResponse::Outcome::failed;
            response.error = reply->errorString();
            co_return response;
        }
        response.outcome = HttpResponse::Outcome::answered;
        response.status = status.toInt();
        response.body = reply->readAll();
        response.contentType = reply->rawHeader("Content-Type");
        co_return response;
    }
};

} // namespace

} // namespace velmora

extern "C" Q_DECL_EXPORT velmora::HttpTransport *velmora_http_transport()
{
    static velmora::QtHttpTransport transport;
    return &transport;
}
