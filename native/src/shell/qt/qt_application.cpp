#include "shell/qt/qt_application.h"

#include "platform/current_process.h"
#include "platform/display.h"
#include "platform/focus_grab.h"
#include "platform/termination_signals.h"
#include "shell/page_request.h"
#include "shell/qt/framework_commands.h"
#include "shell/qt/ipc_bridge.h"
#include "shell/qt/main_window.h"
#include "shell/qt/page_discard.h"
#include "shell/qt/page_web.h"
#include "shell/qt/qt_shell.h"
#include "shell/qt/single_instance.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QLoggingCategory>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSocketNotifier>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <chrono>
#include <cstdlib>
#include <iostream>

namespace velmora::shell {
namespace {

// Qt keeps a reference to the argument count for the application's lifetime. The program reads no arguments of
// its own, so Qt is given the program's name alone.
int qt_argc = 1;
char qt_program_name[] = "velmora";
char* qt_argv[] = {qt_program_name, nullptr};

/// The Qt application, drawing with Qt Quick's software renderer and, on X11, without Qt's GL integration (unless
/// the environment chooses one). The page is a small dashboard that the software path draws easily, and the GL
/// integration alone loads the GL driver as it starts, tens of megabytes of resident memory (Mesa's software
/// driver maps all of LLVM). The web engine then composites in software.
std::unique_ptr<QApplication> make_qt_application() {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) {
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    }
    // Chromium refuses to start its sandbox for the root user, and the web engine then ends the process.
    if (platform::runs_as_superuser() && qgetenv("QTWEBENGINE_DISABLE_SANDBOX") != "1") {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        std::cerr << "running as root: the web engine's sandbox is switched off\n";
    }
    return std::make_unique<QApplication>(qt_argc, qt_argv);
}

/// How long a window stays hidden before its page is discarded (`PageDiscard`, about 70 MB given back). Long
/// enough that a window opened again within minutes shows at once: a discarded page takes about half a second to
/// load and draw its figures again. VELMORA_HIDDEN_PAGE_DISCARD_MS, set by tests and benchmarks only, replaces it.
std::chrono::milliseconds hidden_page_discard_delay() {
    bool set = false;
    const int milliseconds = qEnvironmentVariableIntValue("VELMORA_HIDDEN_PAGE_DISCARD_MS", &set);
    return set && milliseconds > 0 ? std::chrono::milliseconds(milliseconds) : std::chrono::minutes(10);
}

/// Where the pages come from in this build.
PageSource page_source(const AppContext& context, const WindowConfig& window) {
#ifdef VELMORA_DEV_PAGE
    const QUrl dev(QString::fromStdString(context.dev_url));
    return PageSource{origin_of(dev), QUrl(origin_of(dev) + "/" + QString::fromStdString(window.url))};
#else
    (void)context;
    const QString origin = QString::fromUtf8(page_origin.data(), static_cast<qsizetype>(page_origin.size()));
    return PageSource{origin, QUrl(origin + "/" + QString::fromStdString(window.url))};
#endif
}

QStringList allowed_origins(const PageSource& source) {
    QStringList origins{source.origin};
#ifdef VELMORA_DEV_PAGE
    // The development server's live reload talks over a web socket on the same port.
    QString socket = source.origin;
    socket.replace(QStringLiteral("http://"), QStringLiteral("ws://"));
    origins << socket;
#endif
    return origins;
}

/// Follows the native focus events: whether a grab holds the focus that the program's windows had.
class FocusGrabWatch final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& event_type, void* message, qintptr*) override {
        switch (platform::focus_change(
            std::string_view(event_type.constData(), static_cast<std::size_t>(event_type.size())), message)) {
        case platform::FocusChange::left_for_grab: m_grabbed = true; break;
        case platform::FocusChange::returned:
        case platform::FocusChange::left: m_grabbed = false; break;
        case platform::FocusChange::none: break;
        }
        return false;
    }
    [[nodiscard]] bool grabbed() const { return m_grabbed; }

private:
    bool m_grabbed = false;
};

class QtApplication final : public Application {
public:
    QtApplication(Builder builder, AppContext context)
        : m_builder(std::move(builder)), m_context(std::move(context)), m_qt(make_qt_application()),
          m_shell(std::make_shared<QtShell>(m_context.default_window_icon, m_builder.tray_wait_limit())) {
        QApplication::setQuitOnLastWindowClosed(false);
        QApplication::setApplicationName(QString::fromStdString(m_context.package.product_name));
        QApplication::setApplicationVersion(QString::fromStdString(m_context.package.version.text()));
        QApplication::setDesktopFileName(QString::fromStdString(m_context.identifier));
        QApplication::setWindowIcon(icon_from_rgba(m_context.default_window_icon));

        AppParts parts;
        m_builder.initialise_facilities(parts);
        parts.shell = m_shell;
        m_app.emplace(std::move(parts));
        m_shell->attach(*m_app);

        if (m_builder.second_start_handler() && !claim_single_copy()) {
            return;
        }
        m_qt->installNativeEventFilter(&m_focus_grab);
        create_profile();
        for (const WindowConfig& window : m_context.windows) {
            create_window(window);
        }
        // After the web engine has started: it sets up the process's signal handling as it starts.
        end_on_termination_signals();
    }

    /// Whether another copy of the application took over this start.
    [[nodiscard]] bool handed_over() const { return m_handed_over; }

    [[noreturn]] void run() override {
        QTimer::singleShot(0, m_qt.get(), [this] { run_setup_hook(); });
        const int code = QApplication::exec();
        m_shell->tear_down();
        m_shell->exit_now(code);
    }

private:
    /// Makes this the user's one copy, or hands the start over to the running one; false when it was handed over.
    /// A copy that cannot take part (no runtime folder, a running copy that does not answer) runs on its own.
    bool claim_single_copy() {
        SingleInstance::Outcome outcome = SingleInstance::Outcome::first;
        const AppHandle app = *m_app;
        auto claimed = SingleInstance::claim(
            QString::fromStdString(m_context.identifier),
            [handler = m_builder.second_start_handler(), app] { handler(app); }, outcome);
        if (!claimed) {
            std::cerr << claimed.error() << '\n';
            return true;
        }
        if (outcome == SingleInstance::Outcome::handed_over) {
            m_handed_over = true;
            return false;
        }
        m_single_copy = std::move(*claimed);
        return true;
    }

    /// Ctrl+C, SIGTERM and SIGHUP end the event loop as the tray menu's quit does.
    void end_on_termination_signals() {
        auto installed = platform::TerminationSignals::install();
        if (!installed) {
            std::cerr << installed.error() << '\n';
            return;
        }
        m_signals.emplace(std::move(*installed));
        auto* notifier = new QSocketNotifier(m_signals->fd(), QSocketNotifier::Read, m_qt.get());
        QObject::connect(notifier, &QSocketNotifier::activated, m_qt.get(), [this] {
            if (m_signals->take()) {
                (void)m_shell->request_exit(0);
            }
        });
    }

    void create_profile() {
        const PageSource source = page_source(m_context, WindowConfig{});
        // Off the record: the page keeps nothing on disk.
        m_profile = new QWebEngineProfile(m_qt.get());
        m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        m_profile->setSpellCheckEnabled(false);
        m_profile->setUrlRequestInterceptor(new PageRequestGuard(allowed_origins(source), m_profile));
        m_profile->installUrlSchemeHandler(
            QByteArray(page_scheme.data(), static_cast<qsizetype>(page_scheme.size())),
            new PageSchemeHandler(m_context.assets, m_context.csp.value_or(""), m_profile));
    }

    void create_window(const WindowConfig& config) {
        const PageSource source = page_source(m_context, config);
        auto window_slot = std::make_shared<std::shared_ptr<QtWindow>>();
        const auto handlers = m_builder.window_event_handlers();
        auto* widget = new MainWindow(
            config, m_context.default_window_icon,
            [window_slot, handlers](WindowEvent& event) {
                if (*window_slot) {
                    for (const WindowEventHandler& handler : handlers) {
                        handler(**window_slot, event);
                    }
                }
            },
            [this] { return m_focus_grab.grabbed(); });
        auto window = std::make_shared<QtWindow>(config.label, widget);
        *window_slot = window;

        auto* page = new GuardedPage(m_profile, source.origin, widget->view());
        page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        widget->view()->setPage(page);
        widget->view()->setContextMenuPolicy(Qt::NoContextMenu);

        const std::string label = config.label;
        auto* bridge = new IpcBridge(
            page, source.origin,
            [this, label, window](IpcBridge& target, int id, std::string command, std::string arguments) {
                receive_call(label, *window, target, id, std::move(command), std::move(arguments));
            },
            page);
        auto* channel = new QWebChannel(page);
        channel->registerObject(QStringLiteral("velmora"), bridge);
        page->setWebChannel(channel, QWebEngineScript::MainWorld);

        QWebEngineScript script;
        script.setName(QStringLiteral("velmora-ipc"));
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        script.setSourceCode(bridge_script_source(source.origin));
        page->scripts().insert(script);

        page->load(source.start);
        new PageDiscard(widget, page, hidden_page_discard_delay());
        m_shell->add_window(window, bridge);
        if (config.visible) {
            widget->show();
        }
    }

    /// One call of a window's page: a framework command within the window's permissions, or the program's.
    void receive_call(const std::string& label, QtWindow& window, IpcBridge& bridge, int id, std::string command,
                      std::string arguments) {
        QPointer<IpcBridge> target(&bridge);
        if (const auto framework_command = parse_framework_command(command)) {
            if (!m_context.allows(label, command)) {
                IpcBridge::answer(target, id, false,
                                  command + " not allowed on window `" + label + "` by its permission set");
                return;
            }
            const CommandScope scope{m_context, *m_app, window, bridge};
            Answer answer = run_framework_command(*framework_command, arguments, scope);
            IpcBridge::answer(target, id, answer.has_value(), answer ? std::move(*answer) : std::move(answer.error()));
            return;
        }
        const InvokeHandler& handler = m_builder.invoke();
        if (!handler) {
            IpcBridge::answer(target, id, false, "Command " + command + " not found");
            return;
        }
        ReplySink sink{
            [target, id](Answer answer) {
                IpcBridge::answer(target, id, answer.has_value(),
                                  answer ? std::move(*answer) : std::move(answer.error()));
            },
            [target, id] { IpcBridge::answer(target, id, false, "the command ended without an answer"); },
        };
        invoke(handler,
               Call(std::move(command), CallArguments{std::move(arguments), false}, Reply(std::move(sink)), *m_app));
    }

    void run_setup_hook() {
        const SetupHook& hook = m_builder.setup_hook();
        if (!hook) {
            return;
        }
        auto result = hook(*m_app);
        // A start-up step that failed because the program was asked to end meanwhile is no failure.
        if (!result && !m_shell->exit_requested()) {
            std::cerr << result.error() << '\n';
            std::cerr.flush();
            QCoreApplication::exit(1);
        }
    }

    Builder m_builder;
    AppContext m_context;
    std::unique_ptr<QApplication> m_qt;
    FocusGrabWatch m_focus_grab;
    std::shared_ptr<QtShell> m_shell;
    std::optional<AppHandle> m_app;
    std::unique_ptr<SingleInstance> m_single_copy;
    bool m_handed_over = false;
    std::optional<platform::TerminationSignals> m_signals;
    QWebEngineProfile* m_profile = nullptr;
};

} // namespace

std::expected<std::unique_ptr<Application>, BuildFailure> build_application(Builder builder, AppContext context) {
    if (auto display = platform::check_display(); !display) {
        return std::unexpected(BuildFailure{BuildFailure::Kind::no_display, display.error()});
    }
    if (context.windows.empty()) {
        return std::unexpected(BuildFailure{BuildFailure::Kind::other, "the configuration has no window"});
    }
    register_page_scheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The web engine's report of its graphics set-up is no concern of the program's standard error. The
    // environment's QT_LOGGING_RULES still override this.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    auto application = std::make_unique<QtApplication>(std::move(builder), std::move(context));
    if (application->handed_over()) {
        return std::unexpected(
            BuildFailure{BuildFailure::Kind::handed_over, "another copy runs: it was asked to show its window"});
    }
    return application;
}

} // namespace velmora::shell
