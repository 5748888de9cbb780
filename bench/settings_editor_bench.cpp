// Typing into a provider's mirrors editor in the real window (run under an X
// server, see README and settings_editor.sh): the program's own scene
// (Main.qml on the program's AppState) opens on Settings, whose settings file
// holds a Torznab provider with one mirror line that is not an http address,
// CHARS characters long ("long") or a few ("short", the reference). The
// editor is opened, clicked and sent to its end, then ten keys go to it as X
// key events through xdotool (Return, then "https://m"). Each key's answer
// is the time from the key reaching the X server to the swap of the first
// frame synchronised after the editor's text changed; the longest stall is
// the largest gap between the ticks of a 5 ms timer while typing. Resident
// memory is read from /proc before the editor opens, once it is drawn and
// after the last key. With --reader, each key's answer includes what a
// screen reader asks of the editor after a key: the line at the caret and
// the whole text. With --valid the line is an https address instead, which
// the store keeps.
//
//   build/bench/settings_editor_bench long|short [--reader] [--valid] [--chars N]
//
// One `name value` line per figure; `error <text>` and exit 1 on a failure.

#include "bench_support.h"
#include "shell/app_state.h"
#include "storage/records.h"
#include "storage/settings_store.h"
#include "storage/user_defaults.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>

using varmel::bench::Failure;
using varmel::bench::figure;

namespace {

constexpr qsizetype kLongChars = 1 << 20;
// The user adds a mirror below the line: ten keys.
const QStringList kKeys = {QStringLiteral("Return"), QStringLiteral("h"),     QStringLiteral("t"),
                           QStringLiteral("t"),      QStringLiteral("p"),     QStringLiteral("s"),
                           QStringLiteral("colon"),  QStringLiteral("slash"), QStringLiteral("slash"),
                           QStringLiteral("m")};
constexpr qint64 kAnswerLimitMs = 120'000;

double residentMB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

void waitUntil(const std::function<bool()> &done, qint64 limitMs, const char *what)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            throw Failure(std::string("timed out waiting for ") + what);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
}

void settle(qint64 ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
}

QQuickItem *findItem(QQuickItem *item, const QString &name, const std::function<bool(QQuickItem *)> &accept = {})
{
    if (item->objectName() == name && (!accept || accept(item)))
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findItem(child, name, accept))
            return found;
    }
    return nullptr;
}

void xdotool(const QStringList &arguments)
{
    if (QProcess::execute(QStringLiteral("xdotool"), arguments) != 0)
        throw Failure("xdotool failed: " + arguments.join(u' ').toStdString());
}

// Calls back on a signal connected by its signature.
class ChangeWatch : public QObject {
    Q_OBJECT
public:
    std::function<void()> onChange;
public slots:
    void changed() { onChange(); }
};

// What a screen reader asks of a text field after each key (through the
// platform's bridge, on the GUI thread): the line at the caret and the whole
// text. Returns the characters read.
qsizetype readLikeAScreenReader(QQuickItem *editor)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(editor);
    QAccessibleTextInterface *text = face ? face->textInterface() : nullptr;
    if (!text)
        throw Failure("the editor has no accessible text");
    int start = 0;
    int end = 0;
    const QString line = text->textAtOffset(text->cursorPosition(), QAccessible::LineBoundary, &start, &end);
    return line.size() + text->text(0, text->characterCount()).size();
}

void run(const QStringList &arguments)
{
    const bool isLong = arguments.value(1) == QLatin1String("long");
    if (!isLong && arguments.value(1) != QLatin1String("short"))
        throw Failure("the first argument is long or short");
    const bool reader = arguments.contains(QStringLiteral("--reader"));
    const bool valid = arguments.contains(QStringLiteral("--valid"));
    const qsizetype charsAt = arguments.indexOf(QStringLiteral("--chars"));
    const qsizetype chars = !isLong ? 4 : charsAt > 0 ? arguments.value(charsAt + 1).toLongLong() : kLongChars;
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        throw Failure("no DISPLAY: run under an X server (settings_editor.sh)");

    varmel::bench::WorkFolder folder({}, QStringLiteral("settings-editor-bench"));

    // The settings file, as a user or an earlier run left it.
    varmel::ProviderConfig indexer;
    indexer.id = QUuid::createUuid();
    indexer.name = QStringLiteral("Indexer");
    indexer.kind = varmel::ProviderKind::torznab;
    indexer.baseURL = QStringLiteral("https://127.0.0.1:9/api");
    indexer.enabled = false;
    const QString scheme = valid ? QStringLiteral("https://a.example/") : QStringLiteral("ftp://");
    indexer.mirrors = {scheme + QString(chars, QLatin1Char('W'))};
    varmel::setUserDefault(varmel::SettingsStore::kProvidersKey, varmel::encodeProviderList({indexer}));
    const QString storedLine = indexer.mirrors.constFirst();

    QQuickStyle::setStyle(QStringLiteral("Basic"));
    varmel::AppState state(nullptr);
    state.setSection(varmel::SidebarSection::settings);
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.load(QUrl(QStringLiteral("qrc:/Varmel/Shell/Main.qml")));
    auto *window = engine.rootObjects().isEmpty() ? nullptr
                                                  : qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window)
        throw Failure("the window did not load");
    window->setPosition(0, 0);
    window->resize(980, 640);
    window->show();

    // Frames: a text change is answered by the first frame synchronised
    // after it (the render thread may be drawing an older one).
    std::atomic_bool textChanged = false;
    std::atomic_bool syncedAfterChange = false;
    std::atomic_bool swappedAfterChange = false;
    std::atomic<int> swaps = 0;
    QObject::connect(
        window, &QQuickWindow::afterSynchronizing, window,
        [&] {
            if (textChanged)
                syncedAfterChange = true;
        },
        Qt::DirectConnection);
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&] {
            ++swaps;
            if (syncedAfterChange)
                swappedAfterChange = true;
        },
        Qt::DirectConnection);
    waitUntil([&] { return swaps > 2; }, 60'000, "the first frames");

    QQuickItem *rowView = nullptr;
    waitUntil(
        [&] {
            rowView = findItem(window->contentItem(), QStringLiteral("providerRow"), [](QQuickItem *item) {
                auto *row = QQmlProperty::read(item, QStringLiteral("row")).value<QObject *>();
                return row && row->property("name").toString() == QLatin1String("Indexer");
            });
            return rowView != nullptr;
        },
        30'000, "the provider row");
    QObject *row = QQmlProperty::read(rowView, QStringLiteral("row")).value<QObject *>();
    QQuickItem *editor = findItem(rowView, QStringLiteral("mirrorsEditor"));
    if (!editor)
        throw Failure("no mirrors editor");
    settle(500);
    const double rssClosed = residentMB("VmRSS:");

    // Open the editor and bring it into view.
    QMetaObject::invokeMethod(row, "toggleExpanded");
    auto *flickable = findItem(window->contentItem(), QStringLiteral("settingsFlickable"));
    if (!flickable)
        throw Failure("no settings flickable");
    waitUntil([&] { return editor->isVisible() && editor->height() > 0; }, 60'000, "the editor");
    const auto *content = flickable->property("contentItem").value<QQuickItem *>();
    const double top = editor->mapToItem(content, QPointF(0, 0)).y();
    flickable->setProperty("contentY", std::max(0.0, top - 80));
    const int swapsBefore = swaps;
    // The second frame after the scroll shows the open editor (the first
    // may have been synchronised before it). Frames are asked for: a still
    // window draws none of its own, and the scroll may have left the view
    // where it was.
    waitUntil(
        [&] {
            window->update();
            return swaps > swapsBefore + 1;
        },
        120'000, "the open editor drawn");
    settle(500);
    const double rssOpen = residentMB("VmRSS:");

    const QPointF click = editor->mapToGlobal(QPointF(40, 12));
    xdotool({QStringLiteral("mousemove"), QString::number(int(click.x())), QString::number(int(click.y())),
             QStringLiteral("click"), QStringLiteral("1")});
    waitUntil([&] { return editor->hasActiveFocus(); }, 60'000, "the editor's focus");
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+End")});
    settle(500);

    ChangeWatch watch;
    QObject::connect(editor, SIGNAL(textChanged()), &watch, SLOT(changed()));
    watch.onChange = [&] {
        if (!textChanged) {
            textChanged = true;
            window->update();
        }
    };

    qint64 longestStallNs = 0;
    qint64 lastTickNs = -1;
    QElapsedTimer wall;
    wall.start();
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = wall.nsecsElapsed();
        if (lastTickNs >= 0)
            longestStallNs = std::max(longestStallNs, now - lastTickNs);
        lastTickNs = now;
    });

    std::vector<double> answers;
    qsizetype readerChars = 0;
    ticker.start();
    for (const QString &key : kKeys) {
        textChanged = false;
        syncedAfterChange = false;
        swappedAfterChange = false;
        xdotool({QStringLiteral("key"), key});
        // The stall is the program's: not the wait for xdotool itself.
        lastTickNs = wall.nsecsElapsed();
        QElapsedTimer clock;
        clock.start();
        bool read = !reader;
        waitUntil(
            [&] {
                if (textChanged && !read) {
                    readerChars += readLikeAScreenReader(editor);
                    read = true;
                }
                return swappedAfterChange.load() && read;
            },
            kAnswerLimitMs, "a key's answer");
        answers.push_back(clock.nsecsElapsed() / 1e6);
    }
    settle(300);
    ticker.stop();
    const double rssTyped = residentMB("VmRSS:");

    for (size_t i = 0; i < answers.size(); ++i)
        std::printf("answer_ms %zu %.1f\n", i + 1, answers[i]);
    figure("max_answer_ms", *std::max_element(answers.begin(), answers.end()));
    figure("longest_stall_ms", longestStallNs / 1e6);
    figure("rss_closed_MB", rssClosed);
    figure("rss_open_MB", rssOpen);
    figure("rss_typed_MB", rssTyped);
    figure("peak_rss_MB", residentMB("VmHWM:"));
    figure("open_growth_MB", rssOpen - rssClosed);
    figure("typing_growth_MB", rssTyped - rssOpen);
    if (reader)
        figure("reader_MB", readerChars * 2 / 1048576.0);
    // What the row keeps: the line as stored, then the new mirror; an
    // address stays stored too.
    const QString kept = row->property("mirrorsText").toString();
    figure("line_kept", kept == storedLine + QStringLiteral("\nhttps://m") ? 1 : 0);
    if (valid) {
        const QList<varmel::ProviderConfig> stored = state.settings()->providers();
        figure("address_stored", !stored.isEmpty() && stored.constFirst().mirrors
                                         == QStringList{storedLine, QStringLiteral("https://m")} ? 1 : 0);
    }
    state.shutdown();
}

void usage()
{
    std::printf("usage: settings_editor_bench long|short [--reader] [--valid] [--chars N]\n");
}

} // namespace

int main(int argc, char **argv)
{
    // Qt wants a runtime folder of the user's own before the application starts.
    const QTemporaryDir runtime;
    ::setenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()).constData(), 1);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    return varmel::bench::runBench<QGuiApplication>(argc, argv, usage, [](const QStringList &args) { run(args); });
}

#include "settings_editor_bench.moc"
