#pragma once

#include "shell/embedded_assets.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>
#include <string>

class QWebEngineProfile;

namespace velmora::shell {

/// Registers the page's URL scheme with the web engine. Must run before the application object is created.
void register_page_scheme();

/// Where the page comes from: the embedded files on the program's scheme, or the development server.
struct PageSource {
    /// The origin every page request and navigation must have ("velmora://localhost").
    QString origin;
    /// The address of the window's page.
    QUrl start;
};

/// Serves the embedded page files on the program's scheme, each answer with the configuration's content-security
/// policy (none when it is empty).
class PageSchemeHandler final : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    PageSchemeHandler(const EmbeddedAssets& assets, std::string content_security_policy, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), m_assets(assets),
          m_content_security_policy(std::move(content_security_policy)) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    const EmbeddedAssets& m_assets;
    std::string m_content_security_policy;
};

/// Lets the page load from its own origins only (and from data: and blob: addresses it makes itself).
class PageRequestGuard final : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    PageRequestGuard(QStringList origins, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent), m_origins(std::move(origins)) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    QStringList m_origins;
};

/// The window's page: navigates only within its own origin, opens no other window, keeps the page's console
/// messages off the program's standard error.
class GuardedPage final : public QWebEnginePage {
    Q_OBJECT
public:
    GuardedPage(QWebEngineProfile* profile, QString origin, QObject* parent)
        : QWebEnginePage(profile, parent), m_origin(std::move(origin)) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;

private:
    QString m_origin;
};

/// The origin of `url` as the web engine writes it ("scheme://host[:port]").
[[nodiscard]] QString origin_of(const QUrl& url);

/// The page script that defines the page-side interface for a page of `origin`.
[[nodiscard]] QString bridge_script_source(const QString& origin);

} // namespace velmora::shell
