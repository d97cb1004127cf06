/*
 * Follows telemetry events from the queue to a local HTTP server and back. Events collect in one
 * shared queue; 36 of them, or a forced flush, send a batch, and a batch that gets no answer
 * returns to the queue and starts a pause in sending. Other tests cover how events are built and
 * merged, how the queue is limited and stored in the defaults, and how the error log feeds into
 * it. The tests move the clock by hand and wait for a running flush to end before they count what
 * is queued.
 */
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "platform/UserDefaults.h"

#include "support/HttpTestServer.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

#include <gtest/gtest.h>

using namespace glimra;
using test::HttpTestServer;

namespace {

// Gives a test its own server and a clock in seconds that moves only when the test changes it. The
// clock callback refers to this object, so TearDown must clear it before the shared telemetry
// object can call it again.
struct TelemetryFixture : ::testing::Test {
    HttpTestServer server;
    double now = 1700000000.0;

    void SetUp() override {
        qputenv("GLIMRA_SERVICE_URL", server.baseUrl().toUtf8());
        Telemetry::shared().clock = [this] { return now; };
    }
    void TearDown() override { Telemetry::shared().clock = nullptr; }

    static void queue(int n, const QString& type = QStringLiteral("zoom")) {
        // The index i restarts at 0 with each call, which lets a test check the order of events
        // inside a batch.
        for (int i = 0; i < n; ++i) Telemetry::shared().event(type, {{QStringLiteral("i"), i}});
    }
    QJsonArray lastBatch() const {
        // Call this only after a request has arrived, since last() needs a non-empty list.
        return QJsonDocument::fromJson(server.requests.last().body).array();
    }
};

QStringList types(const QVariantList& events) {
    QStringList out;
    for (const auto& e : events) out << e.toMap().value(QStringLiteral("type")).toString();
    return out;
}

} // namespace

TEST_F(TelemetryFixture, The36thEventSendsOneCompactSortedBatch) {
    queue(35);
    // Gives an unwanted request time to show up, since its absence cannot be waited for.
    test::spin(200);
    EXPECT_TRUE(server.requests.isEmpty());
    queue(1);
    ASSERT_TRUE(test::waitFor([&] { return server.requests.size() == 1; }));
    const auto& request = server.requests.first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/telemetry.php");
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    EXPECT_EQ(request.headers.value("accept"), "application/json");
    EXPECT_FALSE(request.body.contains(' '));
    EXPECT_FALSE(request.body.contains('\n'));
    const QJsonArray batch = lastBatch();
    ASSERT_EQ(batch.size(), 36);
    // Keys of every object appear in sorted order in the text itself.
    const QByteArray first = request.body.mid(1, request.body.indexOf('}') - 1);
    // The text between the opening bracket and the first closing brace is scanned directly,
    // because a parsed JSON object no longer shows the order in which its keys were sent.
    QStringList keys;
    static const QRegularExpression keyPattern(QStringLiteral("\"([a-z]+)\":"));
    for (auto it = keyPattern.globalMatch(QString::fromUtf8(first)); it.hasNext();) keys << it.next().captured(1);
    QStringList sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(keys, sorted);
    EXPECT_TRUE(keys.contains(QStringLiteral("evtid")) && keys.contains(QStringLiteral("lec")));
    EXPECT_EQ(batch.at(0).toObject().value("i").toInt(), 0);
    // Index 34 is the last of the first 35 events. The 36th came from a separate queue call and
    // carries i = 0 again.
    EXPECT_EQ(batch.at(34).toObject().value("i").toInt(), 34);
    // The request reaches the server before the client has dealt with the reply, so the queue is
    // checked only after the flush has ended.
    ASSERT_TRUE(test::waitFor([] { return !Telemetry::shared().flushingInProgress(); }));
    EXPECT_TRUE(Telemetry::shared().events().isEmpty());
}

TEST_F(TelemetryFixture, FailedSendPutsTheBatchBackAfterNewerEventsAndPauses) {
    server.close();
    queue(36, QStringLiteral("old"));
    // These four join the queue while the batch of 36 is out. When the send fails, the batch is
    // added behind them, which gives 40 events with the new ones in front.
    queue(4, QStringLiteral("new"));
    ASSERT_TRUE(test::waitFor([] { return !Telemetry::shared().flushingInProgress(); }));
    const QStringList order = types(Telemetry::shared().events());
    ASSERT_EQ(order.size(), 40);
    EXPECT_EQ(order.mid(0, 4), QStringList(4, QStringLiteral("new")));
    EXPECT_EQ(order.mid(4), QStringList(36, QStringLiteral("old")));

    HttpTestServer second;
    qputenv("GLIMRA_SERVICE_URL", second.baseUrl().toUtf8());
    // The pause lasts 1800 seconds from the failed send. One second short of that, even a forced
    // flush sends nothing.
    now += 1799;
    queue(32); // 72 queued: a batch is due, but the pause holds it back
    Telemetry::shared().flush(true);
    test::spin(200);
    EXPECT_TRUE(second.requests.isEmpty());

    now += 1;
    // An unforced flush is enough now, because 72 queued events are more than the 36 that make a
    // batch due. The batch starts with "new", the front of the queue after the failure.
    Telemetry::shared().flush(false);
    ASSERT_TRUE(test::waitFor([&] { return second.requests.size() >= 1; }));
    const QJsonArray batch = QJsonDocument::fromJson(second.requests.first().body).array();
    ASSERT_EQ(batch.size(), 36);
    EXPECT_EQ(batch.at(0).toObject().value("type").toString(), QStringLiteral("new"));
    // The queue still held 36 after that send: another round follows.
    ASSERT_TRUE(test::waitFor([&] { return second.requests.size() == 2; }));
}

TEST_F(TelemetryFixture, ForcedFlushSendsWhatIsQueued) {
    queue(3);
    // Three events are far below a full batch, so without the force flag nothing would leave.
    Telemetry::shared().flush(true);
    ASSERT_TRUE(test::waitFor([&] { return server.requests.size() == 1; }));
    EXPECT_EQ(lastBatch().size(), 3);
}

TEST_F(TelemetryFixture, AReplyThatNeverEndsIsCutOffAndTheMemoryStaysFlat) {
    using Endless = HttpTestServer::Response::Endless;
    // Headers that never end are no answer: the batch goes back into the queue, and the next
    // send carries it again. A body past the cap still came with an answer: delivered.
    const struct {
        const char* label;
        Endless endless;
        int queuedAfter;
    } cases[] = {{"a header line that never ends", Endless::HeaderLine, 3},
                 {"header lines that never end", Endless::HeaderLines, 6},
                 {"an endless chunked body", Endless::ChunkedBody, 0}};
    // Taken once before the loop, so the memory limit covers the growth over all three cases
    // together.
    const qint64 before = test::residentKb();
    for (const auto& c : cases) {
        HttpTestServer endless;
        qputenv("GLIMRA_SERVICE_URL", endless.baseUrl().toUtf8());
        endless.handler = [&](const HttpTestServer::Request&) {
            HttpTestServer::Response r;
            r.endless = c.endless;
            return r;
        };
        now += 3600; // past the pause after a failed send
        // The counts build on each other: the first three return to the queue, the next round
        // brings it to six and they return as well, and the last round delivers all nine.
        queue(3, QStringLiteral("marked"));
        Telemetry::shared().flush(true);
        ASSERT_TRUE(test::waitFor([&] { return endless.requests.size() == 1; })) << c.label;
        // The server counts a cut-off when the client gives up on the connection. This can take
        // far longer than a normal reply, hence the longer wait.
        ASSERT_TRUE(test::waitFor([&] { return endless.cutOff == 1; }, 20000))
            << c.label << ": still reading after " << endless.streamed << " bytes";
        ASSERT_TRUE(test::waitFor([] { return !Telemetry::shared().flushingInProgress(); })) << c.label;
        EXPECT_EQ(types(Telemetry::shared().events()).count(QStringLiteral("marked")), c.queuedAfter)
            << c.label;
        // The readings are in KB, so the limit is 50 MB. Collecting an endless reply in memory
        // would break it.
        EXPECT_LT(test::residentKb() - before, 50 * 1024) << c.label;
    }
}

TEST_F(TelemetryFixture, OverTlsBatchesGoOnlyToACertificateTheEnvironmentNames) {
    const QString folder = test::sandbox() + QStringLiteral("/tls");
    QDir().mkpath(folder);
    const auto certificate = HttpTestServer::makeCertificate(folder);
    // Making the certificate can fail, and it must exist before the server below is built from it.
    ASSERT_TRUE(certificate) << "openssl could not make the test certificate";
    HttpTestServer secure(*certificate);
    test::ScopedEnv service("GLIMRA_SERVICE_URL", secure.baseUrl().toUtf8());
    {
        // With no certificate file named, the home-made certificate is unknown to the client. The
        // handshake fails before any request is sent, and the three events return to the queue.
        test::ScopedEnv unset("SSL_CERT_FILE", {});
        queue(3, QStringLiteral("untrusted"));
        Telemetry::shared().flush(true);
        ASSERT_TRUE(test::waitFor([&] { return secure.refusedHandshakes == 1; }));
        ASSERT_TRUE(test::waitFor([] { return !Telemetry::shared().flushingInProgress(); }));
        EXPECT_TRUE(secure.requests.isEmpty());
        EXPECT_EQ(types(Telemetry::shared().events()).count(QStringLiteral("untrusted")), 3);
    }
    // Naming the file between two sends is enough, so the variable takes effect without a restart.
    test::ScopedEnv named("SSL_CERT_FILE", certificate->certFile.toUtf8());
    now += 3600; // past the pause after the failed send
    // No new events are queued: the batch that arrives is the one refused before.
    Telemetry::shared().flush(true);
    ASSERT_TRUE(test::waitFor([&] { return secure.requests.size() == 1; }));
    EXPECT_TRUE(secure.requests[0].body.contains("\"type\":\"untrusted\""));
}

TEST_F(TelemetryFixture, SwitchingTelemetryOffSendsItsOwnEventInALastBatch) {
    queue(2);
    Settings::shared().setAllowTelemetry(false);
    // Three events are below a full batch, so switching telemetry off must trigger this send
    // itself. The event about the switch comes last, after the two already queued.
    ASSERT_TRUE(test::waitFor([&] { return server.requests.size() == 1; }));
    const QJsonArray batch = lastBatch();
    ASSERT_EQ(batch.size(), 3);
    EXPECT_EQ(batch.at(2).toObject().value("type").toString(), QStringLiteral("setting-allowTelemetry"));
    // The fallback is true, so a missing field fails the check instead of passing as false.
    EXPECT_EQ(batch.at(2).toObject().value("setting").toBool(true), false);
    EXPECT_FALSE(Settings::shared().allowTelemetry());

    // From now on nothing is sent, but events are kept under "GATelemetry".
    ASSERT_TRUE(test::waitFor([] { return !Telemetry::shared().flushingInProgress(); }));
    // More than the 36 that would normally start a send, followed by a forced flush, so neither
    // way of sending gets through once telemetry is off.
    queue(40);
    Telemetry::shared().flush(true);
    test::spin(200);
    EXPECT_EQ(server.requests.size(), 1);
    EXPECT_EQ(UserDefaults::standard().array(QStringLiteral("GATelemetry"))->size(), 40);
}

TEST_F(TelemetryFixture, QueueSurvivesARestartThroughStoredDefaults) {
    // Without a service address the events stay queued, ready to be stored.
    qunsetenv("GLIMRA_SERVICE_URL");
    queue(5, QStringLiteral("copyImage"));
    // Two steps are needed: storeQueue puts the queue into the defaults, and synchronize writes
    // the defaults to the file that is copied below.
    Telemetry::shared().storeQueue();
    UserDefaults::standard().synchronize();

    // A second process reads the file the first one left.
    const QString copy = test::sandbox() + QStringLiteral("/restart/defaults.json");
    QDir().mkpath(QFileInfo(copy).absolutePath());
    ASSERT_TRUE(QFile::copy(UserDefaults::standard().filePath(), copy));
    // The objects are built in this order because the later ones use the earlier ones; they are
    // destroyed in reverse, so the store outlives both users.
    UserDefaults reopened(copy);
    Settings settings(reopened);
    Telemetry restarted(settings, reopened);
    const QVariantList events = restarted.events();
    ASSERT_EQ(events.size(), 5);
    EXPECT_EQ(types(events), QStringList(5, QStringLiteral("copyImage")));
    // Equal event ids show that the stored events were loaded as they were, not created again.
    EXPECT_EQ(events.first().toMap().value(QStringLiteral("evtid")),
              Telemetry::shared().events().first().toMap().value(QStringLiteral("evtid")));
    EXPECT_EQ(restarted.uid(), Telemetry::shared().uid());
}

TEST(Telemetry, EventRepCollapsesRepeatsOfTheSameMethod) {
    auto& t = Telemetry::shared();
    const int lecBefore = Settings::shared().localEventCounter();
    for (int i = 0; i < 3; ++i) t.eventRep(QStringLiteral("zoom"), {{QStringLiteral("method"), QStringLiteral("wheel")}});
    QVariantList events = t.events();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].toMap().value(QStringLiteral("rep")).toInt(), 3);
    // The merged event keeps the counter value of its first occurrence, although two more calls
    // followed.
    EXPECT_EQ(events[0].toMap().value(QStringLiteral("lec")).toInt(), lecBefore);

    t.eventRep(QStringLiteral("zoom"), {{QStringLiteral("method"), QStringLiteral("pinch")}});
    events = t.events();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[1].toMap().value(QStringLiteral("rep")).toInt(), 1);

    t.event(QStringLiteral("pan"));
    // The repeat merges into the plain event before it, so there are still three events. The plain
    // one was not counted, which leaves rep at 1.
    t.eventRep(QStringLiteral("pan"));
    events = t.events();
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(events[2].toMap().value(QStringLiteral("rep")).toInt(), 1);
}

TEST(Telemetry, PresetsFillTheNextEventOfTheirTypeOnce) {
    auto& t = Telemetry::shared();
    t.setPreset(QStringLiteral("copyImage"), {{QStringLiteral("method"), QStringLiteral("menu")}});
    // The event's own method wins over the preset, yet the preset is used up all the same. That is
    // why the next event has no method, until a new preset fills the third.
    t.event(QStringLiteral("copyImage"), {{QStringLiteral("method"), QStringLiteral("hotkey:Cmd+C")}});
    t.event(QStringLiteral("copyImage"));
    t.setPreset(QStringLiteral("copyImage"), {{QStringLiteral("method"), QStringLiteral("menu")}});
    t.event(QStringLiteral("copyImage"));
    const QVariantList events = t.events();
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(events[0].toMap().value(QStringLiteral("method")).toString(), QStringLiteral("hotkey:Cmd+C"));
    EXPECT_FALSE(events[1].toMap().contains(QStringLiteral("method")));
    EXPECT_EQ(events[2].toMap().value(QStringLiteral("method")).toString(), QStringLiteral("menu"));
}

TEST(Telemetry, ShowOpensASessionAndHideClosesIt) {
    auto& t = Telemetry::shared();
    const QString before = t.sid();
    t.event(QStringLiteral("show"));
    t.event(QStringLiteral("hide"));
    t.event(QStringLiteral("copyImage"));
    const QVariantList events = t.events();
    const QString showSid = events[0].toMap().value(QStringLiteral("sid")).toString();
    EXPECT_NE(showSid, before);
    EXPECT_NE(showSid, QStringLiteral("0"));
    // The hide event still belongs to the session it ends; only events after it carry "0".
    EXPECT_EQ(events[1].toMap().value(QStringLiteral("sid")).toString(), showSid);
    EXPECT_EQ(events[2].toMap().value(QStringLiteral("sid")).toString(), QStringLiteral("0"));
}

TEST(Telemetry, CounterWrapsAndTheQueueStaysBounded) {
    auto& t = Telemetry::shared();
    Settings::shared().setLocalEventCounter(9999999);
    t.event(QStringLiteral("a"));
    // The event takes the counter's current value and then moves it on, so 9999999 is still sent
    // and the next value is 0.
    EXPECT_EQ(Settings::shared().localEventCounter(), 0);
    EXPECT_EQ(t.events().last().toMap().value(QStringLiteral("lec")).toInt(), 9999999);
    for (int i = 0; i < 1000; ++i) t.event(QStringLiteral("b"));
    EXPECT_EQ(t.events().size(), 1001);
    t.event(QStringLiteral("c"));
    // Adding to a queue of 1001 removes 100 events first or along the way: 1001 - 100 + 1 = 902.
    EXPECT_EQ(t.events().size(), 902);
}

TEST(Telemetry, LaunchCarriesTheMachineFields) {
    Telemetry::shared().event(QStringLiteral("launch"), {{QStringLiteral("os"), QStringLiteral("mine")}});
    const QVariantMap e = Telemetry::shared().events().last().toMap();
    // A field given by the caller takes precedence over the machine field of the same name.
    EXPECT_EQ(e.value(QStringLiteral("os")).toString(), QStringLiteral("mine"));
    for (const char* key : {"appv", "build", "ln", "loc", "tz", "cpu", "type", "sid", "evtid", "ts", "vc", "uid",
                            "dev", "zoom", "dpr", "lec"})
        EXPECT_TRUE(e.contains(QLatin1String(key))) << key;
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(Telemetry::osVersion()).hasMatch());
}

TEST(Telemetry, VersionCode) {
    // The parts are 3 x 1000000, 4 x 10000 and 5 x 100, plus the last two digits of the build
    // number, 07.
    EXPECT_EQ(Telemetry::versionCode(QStringLiteral("3.4.5"), QStringLiteral("1207")), 3040507);
    // Fewer than three version parts give 0.
    EXPECT_EQ(Telemetry::versionCode(QStringLiteral("3.4"), QStringLiteral("1")), 0);
    // Parts that are not numbers count as 0 and a fourth part is ignored, so this is 1000000 + 0 +
    // 200 + 0.
    EXPECT_EQ(Telemetry::versionCode(QStringLiteral("1.x.2.9"), QStringLiteral("b")), 1000200);
}

TEST(ErrorLog, PrintsTheBlockAndGuardsAgainstFloods) {
    auto& t = Telemetry::shared();
    ::testing::internal::CaptureStderr();
    t.oops(QStringLiteral("loadImage(imgSource:soft:)"), QStringLiteral("No pixels"));
    const std::string block = ::testing::internal::GetCapturedStderr();
    const std::string rule = QString(41, QChar(0x2014)).toStdString();
    // 41 dashes take three bytes each in UTF-8.
    EXPECT_EQ(rule.size(), 123u);
    EXPECT_EQ(block, rule + "\nOOPS No pixels\nloadImage(imgSource:soft:)\n" + rule + "\n");

    for (int i = 0; i < 5; ++i) t.oops(QStringLiteral("f"), QStringLiteral("m"));
    EXPECT_EQ(t.events().size(), 6); // the guard needs six already queued
    ::testing::internal::CaptureStderr();
    // Six error events are already queued, so this one prints the notice and is not added.
    t.oops(QStringLiteral("f"), QStringLiteral("m"));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("OOPSES: Five in a row, stop flooding GA"),
              std::string::npos);
    EXPECT_EQ(t.events().size(), 6);

    // An event of another type ends the run of errors, so the next error is queued again: 6 + 1 +
    // 1 = 8.
    t.event(QStringLiteral("zoom"));
    t.oops(QStringLiteral("f"), QStringLiteral("m"));
    EXPECT_EQ(t.events().size(), 8);
    const QVariantMap last = t.events().last().toMap();
    EXPECT_EQ(last.value(QStringLiteral("function")).toString(), QStringLiteral("f"));
    EXPECT_EQ(last.value(QStringLiteral("message")).toString(), QStringLiteral("m"));
}

TEST(ErrorLog, ReportFromInsideAFlushDoesNotDeadlockOrLoseTheBatch) {
    // The 36th event makes a batch due while the queue is locked; its send finds an unusable
    // address and reports that through the error log, which queues an event of its own.
    auto& t = Telemetry::shared();
    t.address = [] { return std::optional<QString>(QStringLiteral("not a url")); };
    for (int i = 0; i < 36; ++i) t.event(QStringLiteral("x"));
    // Cleared so that the unusable address does not stay behind on the shared object.
    t.address = nullptr;
    EXPECT_FALSE(t.flushingInProgress());
    const QStringList order = types(t.events());
    EXPECT_EQ(order.count(QStringLiteral("x")), 36);
    // The error event was queued while the batch was out of the queue. The batch then went back
    // behind it, which puts the error first with all 36 events still there.
    EXPECT_EQ(order.first(), QStringLiteral("oops"));
}

TEST_F(TelemetryFixture, NonFiniteValuesNeverReachABatch) {
    // NaN has no form in JSON, so it is tested on two routes: as a field of the event and as the
    // zoom supplied by the callback. The field is left out, while zoom is sent as 1.0.
    Telemetry::shared().zoomSource = [] { return std::nan(""); };
    Telemetry::shared().event(QStringLiteral("timer-assert"), {{QStringLiteral("timer"), std::nan("")},
                                                               {QStringLiteral("timername"), QStringLiteral("t")}});
    Telemetry::shared().zoomSource = nullptr;
    Telemetry::shared().flush(true);
    ASSERT_TRUE(test::waitFor([&] { return server.requests.size() == 1; }));
    const QJsonObject e = lastBatch().at(0).toObject();
    EXPECT_FALSE(e.contains("timer"));
    EXPECT_EQ(e.value("zoom").toDouble(), 1.0);
    EXPECT_EQ(e.value("timername").toString(), QStringLiteral("t"));
}

TEST(ErrorLog, LongServerTextsAreCutInTheLogTheEventsAndTheStoredQueue) {
    qunsetenv("GLIMRA_SERVICE_URL");
    auto& t = Telemetry::shared();
    // 5 << 20 characters are about five million, far more than the log, the event or the settings
    // file may take over.
    const QString reply = QStringLiteral("Problem uploading file: ") + QString(5 << 20, QLatin1Char('x'));
    ::testing::internal::CaptureStderr();
    t.oops(QStringLiteral("upload(token:callback:)"), reply);
    const std::string block = ::testing::internal::GetCapturedStderr();
    // The limit covers the whole printed block, including its two rules of 123 bytes each.
    EXPECT_LT(block.size(), 2000u);
    EXPECT_NE(block.find("OOPS Problem uploading file: xxx"), std::string::npos);
    const QString message = t.events().last().toMap().value(QStringLiteral("message")).toString();
    EXPECT_LE(message.size(), Telemetry::maxTextChars);
    EXPECT_TRUE(message.startsWith(QStringLiteral("Problem uploading file: xxx")));

    // However many events hold long texts, the settings file stays small and keeps the newest.
    const QString error = reply.left(2000);
    for (int i = 0; i < 1000; ++i)
        t.event(QStringLiteral("autoupdate:failed"),
                {{QStringLiteral("error"), error}, {QStringLiteral("i"), i}});
    t.storeQueue();
    UserDefaults::standard().synchronize();
    EXPECT_LT(QFileInfo(UserDefaults::standard().filePath()).size(), 512 * 1024);
    // Opening the file again shows what is really on disk, not what the shared store holds in
    // memory.
    UserDefaults reopened(UserDefaults::standard().filePath());
    const QVariantList stored = reopened.array(QStringLiteral("GATelemetry")).value_or(QVariantList());
    EXPECT_LE(QJsonDocument(QJsonArray::fromVariantList(stored)).toJson(QJsonDocument::Compact).size(),
              256 * 1024);
    // A lower bound as well, since storing next to nothing would also pass the size checks.
    ASSERT_GT(stored.size(), 100);
    // The newest event must survive as the last one, so whatever is given up to save space has to
    // come from before it.
    EXPECT_EQ(stored.last().toMap().value(QStringLiteral("evtid")),
              t.events().last().toMap().value(QStringLiteral("evtid")));
}
