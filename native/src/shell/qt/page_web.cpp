#include "shell/qt/page_web.h"

#include "shell/page_request.h"

#include <QBuffer>
#include <QFile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

// The bridge script is a resource of this static library, which must register it itself.
static void register_bridge_resources() {
    Q_INIT_RESOURCE(qt_resources);
}

namespace velmora::shell {
namespace {

QByteArray to_bytes(std::string_view text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

QString read_resource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

} // namespace

void register_page_scheme() {
    QWebEngineUrlScheme scheme(to_bytes(page_scheme));
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
    // A secure context with CORS, so that the page's module scripts load as from any https origin.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QString origin_of(const QUrl& url) {
    return url.scheme() + QStringLiteral("://") + url.authority();
}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const QUrl url = job->requestUrl();
    const QUrl initiator = job->initiator();
    const std::string host = url.host().toStdString();
    const std::string path = url.path().toStdString();
    // The window's own navigation carries no initiator.
    const std::string origin = initiator.isValid() && !initiator.isEmpty() ? origin_of(initiator).toStdString() : "";
    PageResponse response = serve_page_request(m_assets, PageRequest{host, path, origin}, m_content_security_policy);
    switch (response.status) {
    case 200: {
        auto* buffer = new QBuffer(job);
        buffer->setData(to_bytes(response.body));
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
        QMultiMap<QByteArray, QByteArray> headers;
        for (const auto& [name, value] : response.headers) {
            headers.insert(to_bytes(name), to_bytes(value));
        }
        job->setAdditionalResponseHeaders(headers);
#endif
        // Before Qt 6.6 a scheme handler cannot send headers: the policy reaches the document as its head's first
        // element instead, which the page's own scripts and styles come after.
        job->reply(to_bytes(response.media_type), buffer);
        return;
    }
    case 403: job->fail(QWebEngineUrlRequestJob::RequestDenied); return;
    case 404: job->fail(QWebEngineUrlRequestJob::UrlNotFound); return;
    default: job->fail(QWebEngineUrlRequestJob::RequestFailed); return;
    }
}

void PageRequestGuard::interceptRequest(QWebEngineUrlRequestInfo& info) {
    const QUrl url = info.requestUrl();
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("data") || scheme == QLatin1String("blob")) {
        return;
    }
    if (!m_origins.contains(origin_of(url))) {
        info.block(true);
    }
}

bool GuardedPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
    // An empty frame of the page's own is harmless; the window itself never leaves its page.
    if (!is_main_frame && url.scheme() == QLatin1String("about") &&
        (url.path() == QLatin1String("blank") || url.path() == QLatin1String("srcdoc"))) {
        return true;
    }
    return origin_of(url) == m_origin;
}

QWebEnginePage* GuardedPage::createWindow(WebWindowType) {
    return nullptr;
}

void GuardedPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) {}

QString bridge_script_source(const QString& origin) {
    register_bridge_resources();
    QString source = read_resource(QStringLiteral(":/velmora/page_bridge.js"));
    const QString channel = read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    source.replace(QStringLiteral("%VELMORA_PAGE_ORIGIN%"), origin);
    source.replace(QStringLiteral("/* %VELMORA_WEBCHANNEL% */"), channel);
    return source;
}

} // namespace velmora::shell
