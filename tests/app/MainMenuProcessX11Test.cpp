// The editor's main menu in a running glimra, driven through XTest: what its commands leave on
// disk.
#include "platform/UserDefaults.h"

#include "support/EditorProcess.h"
#include "support/TestUtil.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

using namespace glimra;
using namespace glimra::test;

// Ctrl+Shift+S proposes the name the file-name template makes, so Save takes it at once.
TEST(MainMenuProcess, SaveAsProposesTheTemplatesNameAndEnterSavesUnderIt) {
    const QString folder = sandbox() + QStringLiteral("/saves");
    QDir().mkpath(folder);
    UserDefaults::standard().setString(QStringLiteral("fileNameTemplate"), QStringLiteral("shot-%Y"));
    EditorProcess app(true, folder);
    ASSERT_TRUE(app.ready()) << app.glimra->log.toStdString();
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(QColor(30, 160, 90));
    const QString opened = sandbox() + QStringLiteral("/picture.png");
    ASSERT_TRUE(picture.save(opened));
    app.hand(opened);
    ASSERT_TRUE(app.sawTimes(QStringLiteral("NOTE: screenshot 300x200"), 1)) << app.glimra->log.toStdString();
    QImage shown;
    ASSERT_TRUE(waitFor([&] { return app.settle(shown); }));

    app.type(QStringLiteral("ctrl+shift+s"));
    std::optional<EditorProcess::Window> dialog;
    ASSERT_TRUE(waitFor([&] {
        return (dialog = app.windowNamed(QStringLiteral("Save As — Glimra"))).has_value();
    })) << app.glimra->log.toStdString()
        << app.windowList().toStdString();
    spin(300); // the dialog fills its folder view and takes the focus
    EditorProcess::typeInto(*dialog, QStringLiteral("Return"));

    const QString expected = folder + QStringLiteral("/shot-%1.png").arg(QDate::currentDate().year());
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(expected); }, 8000))
        << "nothing saved as " << expected.toStdString()
        << "; in the folder: " << QDir(folder).entryList(QDir::Files).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(QImage(expected).convertToFormat(QImage::Format_RGB32), picture);
}
