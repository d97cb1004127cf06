// The hub's upload, companion and update entry points reach the output road of the editor.
#include "app/AppLogic.h"
#include "app/StatusMenu.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "output/Updater.h"
#include "platform/ServiceUrl.h"
#include "platform/UserDefaults.h"
#include "ui/MainWindowController.h"
#include "ui/ViewController.h"

#include "support/HttpTestServer.h"
#include "support/TestUtil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

using namespace glimra;
using test::HttpTestServer;
using test::waitFor;

namespace {

// The window is declared first because members are built in that order and the controller's
// constructor takes the window.
struct Editor {
    MainWindowController window;
    ViewController* controller;
    Editor() : controller(new ViewController(window)) { AppLogic::shared().winMain = &window; }
};

// Presses "OK" on the next modal message box and keeps its text.
struct DialogAnswer {
    // Stays empty until a box was answered, so tests can wait for it to fill.
    QString text;
    DialogAnswer() {
        // A modal box holds up its caller in an event loop of its own, but timers still fire
        // there, so polling can answer it. The handler writes to this object, which must therefore
        // live until a box has appeared.
        auto* poll = new QTimer(qApp);
        QObject::connect(poll, &QTimer::timeout, [this, poll] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            // Read before the click, since the click may close the box and end its life.
            text = box->text() + QLatin1Char('\n') + box->informativeText();
            for (QAbstractButton* b : box->buttons())
                b->click();
            // The timer is just emitting its signal, so it is deleted later from the event loop
            // and not on the spot.
            poll->deleteLater();
        });
        poll->start(20);
    }
};

} // namespace

// Follows one upload from the loaded image through the HTTP request to the clipboard. The server's
// reply carries a SUCCESS prefix, of which nothing may reach the clipboard.
TEST(AppLogicNetwork, UploadSendsTheEditorsImageAndCopiesTheAddress) {
    HttpTestServer server;
    server.handler = [](const HttpTestServer::Request&) {
        return HttpTestServer::Response{200, "text/plain", "SUCCESS: https://img.example/x.png"};
    };
    // Set before the upload starts, so that the request goes to the local server.
    qputenv("GLIMRA_SERVICE_URL", server.baseUrl().toUtf8());
    Settings::shared().setToken(QStringLiteral("abcdefghijk"));
    Editor editor;
    AppLogic& hub = AppLogic::shared();
    QImage image(240, 160, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    ASSERT_TRUE(hub.loadImage(image, false));
    hub.uploadImage();
    // The upload runs through the event loop, so the request arrives only while this wait spins
    // it.
    ASSERT_TRUE(waitFor([&] { return server.requests.size() == 1; }));
    const QByteArray body = server.requests[0].body;
    // The image is one part of a form body, so it is found by the PNG signature. Decoding starts
    // there, and the form data that follows the image does no harm because a PNG marks its own
    // end.
    const qsizetype png = body.indexOf("\x89PNG");
    ASSERT_GE(png, 0);
    QImage sent;
    ASSERT_TRUE(sent.loadFromData(body.mid(png), "png"));
    EXPECT_EQ(sent.size(), QSize(240, 160));
    // PNG is lossless, so the exact colour is expected.
    EXPECT_EQ(sent.pixel(100, 80), qRgb(10, 200, 30));
    // The blank line ends the headers of the part and the last line break ends its value, so a
    // longer token would not match.
    EXPECT_TRUE(body.contains("name=\"token\"\r\n\r\nabcdefghijk\r\n"));
    ASSERT_TRUE(waitFor(
        [] { return QGuiApplication::clipboard()->text() == QLatin1String("https://img.example/x.png"); }));
    Settings::shared().setToken(QString());
}

TEST(AppLogicNetwork, CompanionCallbacksAreHandled) {
    Editor editor;
    AppLogic::shared().handleURLCommand(QStringLiteral("dorv"), QStringLiteral("dorv/off"), std::nullopt, {});
    // The notice may not exist at all, and the next line dereferences its header.
    ASSERT_TRUE(Notifier::shared().customHeader);
    EXPECT_EQ(Notifier::shared().customHeader->text(), QStringLiteral("Upload Integration is Off"));
}

TEST(AppLogicNetwork, TheMenusUpdateItemAsksTheUpdater) {
    Editor editor;
    AppLogic::shared();
    // With no package address stored there is no update to offer, so the hook below must report
    // false.
    Settings::shared().setLatestVersionPackageUrl(QString());
    StatusMenu& menu = StatusMenu::shared();
    ASSERT_TRUE(menu.updateAvailableHook);
    EXPECT_FALSE(menu.updateAvailableHook());
    // Must exist before the call below, which may not return until its message box is answered.
    DialogAnswer answer;
    menu.gotoNewVersion();
    ASSERT_TRUE(waitFor([&] { return !answer.text.isEmpty(); }));
    EXPECT_TRUE(answer.text.startsWith(QLatin1String("Problem Occurred"))) << answer.text.toStdString();
}

TEST(AppLogicNetwork, WithoutAServiceTheVersionCheckSaysSoOnce) {
    qunsetenv("GLIMRA_SERVICE_URL");
    // A build can bring an address of its own, and then clearing the variable does not produce the
    // situation tested here.
    if (ServiceUrl::base()) GTEST_SKIP() << "this build has a service address of its own";
    // The mark that the user was told is kept in the stored defaults, so one left by an earlier
    // run would suppress the first notice.
    UserDefaults::standard().remove(QLatin1String(Updater::noServiceToldKey));
    Editor editor;
    AppLogic& hub = AppLogic::shared();
    ASSERT_TRUE(hub.versionCheckHook);
    Notifier& n = Notifier::shared();
    // Gives an empty string while either half of the notice is missing, so it can be compared and
    // printed at any point.
    auto shown = [&] {
        return n.customHeader && n.customMessage
                   ? n.customHeader->text() + QStringLiteral(": ") + n.customMessage->text()
                   : QString();
    };
    // A last check at 0 makes the next one due at once, instead of being skipped as too recent.
    Updater::shared().lastVersionCheck = 0;
    hub.versionCheckHook(); // what the hub's timer runs five minutes after start
    EXPECT_EQ(
        shown(),
        QStringLiteral("Can't check for new versions: This Glimra build has no service address configured."));
    // The next period's check and a later run of Glimra (a checker of its own) stay quiet.
    ASSERT_TRUE(n.customHeader);
    // Emptied so that a second notice would show by filling it again.
    n.customHeader->clear();
    Updater::shared().lastVersionCheck = 0;
    hub.versionCheckHook();
    // A new checker has no memory of the first one, so only the stored mark can keep it quiet.
    Updater later;
    later.checkVersion();
    EXPECT_TRUE(n.customHeader->text().isEmpty()) << shown().toStdString();
}
