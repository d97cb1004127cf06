// The "system" notices against a real notification daemon (dunst) on a private session bus,
// and the fallback when no daemon answers.
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "platform/DesktopNotifications.h"
#include "ui/MainWindowController.h"

#include "support/TestUtil.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace glimra;
using glimra::test::waitFor;

namespace {

class PrivateBus {
public:
    PrivateBus() {
        // A bus without service activation, so no notification daemon starts by itself.
        const QString config = glimra::test::sandbox() + QStringLiteral("/bus.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) return;
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                   "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:tmpdir=" +
                   QFile::encodeName(glimra::test::sandbox()) +
                   "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        daemon.setProgram(QStringLiteral("dbus-daemon"));
        daemon.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                             QStringLiteral("--print-address=1")});
        daemon.start();
        if (!daemon.waitForStarted(5000)) return;
        waitFor([&] { return daemon.canReadLine(); }, 5000);
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("glimra-test-bus")));
    }
    ~PrivateBus() {
        if (dunst.state() != QProcess::NotRunning) {
            dunst.terminate();
            dunst.waitForFinished(3000);
        }
        bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("glimra-test-bus"));
        daemon.terminate();
        daemon.waitForFinished(3000);
    }
    bool startDunst() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        dunst.setProcessEnvironment(env);
        dunst.setProgram(QStringLiteral("dunst"));
        dunst.start();
        if (!dunst.waitForStarted(5000)) return false;
        return waitFor(
            [&] {
                return bus->interface()
                    ->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications"))
                    .value();
            },
            5000);
    }
    QString dunstctl(const QStringList& args) {
        QProcess ctl;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        ctl.setProcessEnvironment(env);
        ctl.start(QStringLiteral("dunstctl"), args);
        waitFor([&] { return ctl.state() == QProcess::NotRunning; }, 5000);
        return QString::fromUtf8(ctl.readAllStandardOutput()).trimmed();
    }

    QProcess daemon;
    QProcess dunst;
    QString address;
    std::unique_ptr<QDBusConnection> bus;
};

// Time that moves only when the test says so.
class StepClock final : public NoticeClock {
public:
    double now() const override { return t; }
    int after(double seconds, std::function<void()> body) override {
        timers[++last] = {t + seconds, std::move(body)};
        return last;
    }
    void cancel(int handle) override { timers.erase(handle); }
    // Runs, in time order, what falls due within `seconds`.
    void advance(double seconds) {
        const double end = t + seconds;
        while (!timers.empty()) {
            auto next = std::min_element(timers.begin(), timers.end(),
                                         [](auto& a, auto& b) { return a.second.first < b.second.first; });
            if (next->second.first > end) break;
            t = next->second.first;
            auto body = std::move(next->second.second);
            timers.erase(next);
            body();
        }
        t = end;
    }
    double t = 1.7e9;
    int last = 0;
    std::map<int, std::pair<double, std::function<void()>>> timers;
};

struct Notices {
    MainWindowController editor;
    StepClock* clock = new StepClock;
    Notifier notifier{std::unique_ptr<NoticeClock>(clock)};
    explicit Notices(PrivateBus& bus) {
        notifier.noticeViewSource = [this]() -> QWidget* { return editor.viewNotification; };
        notifier.useDesktop(std::make_unique<DesktopNotifications>(*bus.bus));
    }
    bool customVisible() const { return notifier.winNotifier && notifier.winNotifier->isVisible(); }
};

} // namespace

TEST(NotifierSystem, DaemonShowsTheNoticeAndAClickRunsTheLatestAction) {
    PrivateBus bus;
    ASSERT_TRUE(bus.bus && bus.bus->isConnected());
    ASSERT_TRUE(bus.startDunst());
    Settings::shared().setNotificationType(QStringLiteral("system"));
    Notices n(bus);
    int first = 0;
    n.notifier.notify(QStringLiteral("Saved"), QStringLiteral("Click to open in Files"), std::nullopt,
                      std::nullopt, std::nullopt, [&] { ++first; });
    n.notifier.warn(QStringLiteral("Careful"), QStringLiteral("A warning after the notice"));
    ASSERT_TRUE(waitFor(
        [&] {
            return bus.dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}) == "2";
        },
        5000))
        << bus.dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}).toStdString();
    EXPECT_FALSE(n.customVisible());
    EXPECT_EQ(test::countEvents(QStringLiteral("alert-fallback")), 0);
    // Clicking the top notification (the warning) runs the notice's action.
    bus.dunstctl({QStringLiteral("action"), QStringLiteral("0")});
    EXPECT_TRUE(waitFor([&] { return first == 1; }, 5000));
}

TEST(NotifierSystem, WithoutADaemonTheNoticeFallsBack) {
    PrivateBus bus;
    ASSERT_TRUE(bus.bus && bus.bus->isConnected());
    Settings::shared().setNotificationType(QStringLiteral("system"));
    Notices n(bus);
    n.notifier.notify(QStringLiteral("Saved"), QStringLiteral("Click to open"), std::nullopt,
                      QStringLiteral("Open"), 60.0);
    ASSERT_TRUE(waitFor([&] { return n.customVisible(); }, 5000));
    EXPECT_EQ(
        n.notifier.customMessage->text(),
        QStringLiteral("Click to open\n\nP.S. Glimra doesn't have permission to show System Notifications"));
    EXPECT_EQ(test::countEvents(QStringLiteral("alert-fallback")), 1);
    const auto last = Telemetry::shared().events().last().toMap();
    EXPECT_EQ(last.value(QStringLiteral("title")).toString(), QStringLiteral("Saved"));
    // 3.0 s and the fade, not the caller's 60 s.
    n.clock->advance(3.21);
    EXPECT_FALSE(n.customVisible());

    n.notifier.hideNow();
    n.notifier.warn(QStringLiteral("Careful"), QStringLiteral("Plain message"));
    ASSERT_TRUE(waitFor([&] { return n.customVisible(); }, 5000));
    EXPECT_EQ(n.notifier.customMessage->text(), QStringLiteral("Plain message"));
    EXPECT_EQ(test::countEvents(QStringLiteral("alert-fallback")), 2);
}

TEST(NotifierSystem, ALongTextReachesTheDaemonCut) {
    PrivateBus bus;
    ASSERT_TRUE(bus.bus && bus.bus->isConnected());
    ASSERT_TRUE(bus.startDunst());
    Settings::shared().setNotificationType(QStringLiteral("system"));
    Notices n(bus);
    n.notifier.warn(QStringLiteral("Upload Failed"),
                    QStringLiteral("ERR ") + QString(100000, QLatin1Char('e')));
    ASSERT_TRUE(waitFor(
        [&] {
            return bus.dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}) == "1";
        },
        5000));
    bus.dunstctl({QStringLiteral("close-all")});
    QString history;
    ASSERT_TRUE(waitFor(
        [&] {
            history = bus.dunstctl({QStringLiteral("history")});
            return history.contains(QLatin1String("ERR eee"));
        },
        5000))
        << history.left(500).toStdString();
    EXPECT_LT(history.size(), 5000);
}
