#pragma once

#include "core/Settings.h"
#include "core/Telemetry.h"
#include "library/IndexMachine.h"
#include "library/ScreenLib.h"
#include "platform/DispatchQueue.h"
#include "platform/UserDefaults.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace glimra::test {

// Error-log entries with this message queued so far.
inline int oopsCount(const QString& message) {
    int n = 0;
    for (const QVariant& e : Telemetry::shared().events()) {
        const QVariantMap m = e.toMap();
        if (m.value(QStringLiteral("type")).toString() == QLatin1String("oops") &&
            m.value(QStringLiteral("message")).toString() == message)
            ++n;
    }
    return n;
}

// Lines of dark text on white, large enough for the recogniser.
inline QImage textImage(const QStringList& lines, int width = 640) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(30);
    const QFontMetrics fm(font);
    const int lineHeight = 48;
    QImage img(width, 30 + lineHeight * int(lines.size()), QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setFont(font);
    p.setPen(QColor(0x20, 0x20, 0x20));
    int y = 15 + fm.ascent();
    for (const QString& line : lines) {
        p.drawText(12, y, line);
        y += lineHeight;
    }
    return img;
}

inline QImage plainImage(int w, int h, QColor color) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(color);
    return img;
}

// A library over a fresh folder with its own settings store, switched on and pointed at the folder.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder = QDir(dir.path()).filePath(QStringLiteral("shots"));
        QDir().mkpath(folder);
        defaults = &sharedDefaults();
        defaults->setBool(QStringLiteral("libEnabled"), true);
        defaults->setBool(QStringLiteral("libAllowOCR"), true);
        defaults->setBool(QStringLiteral("libIndexNonshots"), false);
        defaults->setInteger(QStringLiteral("libLimit"), 10000);
        settings = std::make_unique<Settings>(*defaults);
        settings->setDefaultFolderURL(folder);
        lib = std::make_unique<ScreenLib>(folder, *settings);
        lib->warn = [this](const QString& title, const QString&) { warnings.append(title); };
    }

    void TearDown() override { settle(); }

    // Lets every queued block of the library run.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            DispatchQueue::global().waitIdle();
            spin(20);
        }
    }

    void loadLibrary() {
        lib->load();
        ASSERT_TRUE(waitFor([this] { return lib->loaded.load(); }));
        settle();
    }

    QString path(const QString& name) const { return QDir(folder).filePath(name); }
    QString storePath() const { return path(QStringLiteral("imagelib.gldb")); }

    QString writeImage(const QString& name, const QImage& image) {
        const QString p = path(name);
        EXPECT_TRUE(image.save(p)) << name.toStdString();
        return p;
    }
    void touch(const QString& name) {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    QByteArray storeBytes() const {
        QFile f(storePath());
        if (!f.open(QIODevice::ReadOnly)) return {};
        return f.readAll();
    }
    int storeLines() const { return int(storeBytes().count('\n')); }

    // The records the store file holds now, as a fresh reader sees them.
    std::vector<LibRecord> storedRecords() const {
        DataLayer reader(storePath(), lib->data.key);
        reader.read();
        return reader.records;
    }

    std::shared_ptr<GrabData> record(const QString& name) {
        std::scoped_lock guard(lib->recLock);
        return lib->recordForFilename(name);
    }

    // A new settings store (its first reads are cached) and a new, unloaded library over the folder.
    void setFlag(const char* key, bool value) {
        defaults->setBool(QLatin1String(key), value);
        restart();
    }
    void setLimit(int value) {
        defaults->setInteger(QStringLiteral("libLimit"), value);
        restart();
    }
    void restart() {
        settle();
        lib.reset();
        settings = std::make_unique<Settings>(*defaults);
        lib = std::make_unique<ScreenLib>(folder, *settings);
        lib->warn = [this](const QString& title, const QString&) { warnings.append(title); };
    }

    QTemporaryDir dir;
    QString folder;
    // One store for the whole run: a store queues its delayed write with a pointer to itself.
    static UserDefaults& sharedDefaults() {
        static auto* store =
            new UserDefaults(QDir(sandbox()).filePath(QStringLiteral("library-tests/defaults.json")));
        return *store;
    }
    UserDefaults* defaults = nullptr;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<ScreenLib> lib;
    QStringList warnings;
};

} // namespace glimra::test
