/*
 * Draws known strings and QR codes into images, runs recognition on them and compares the answer
 * with what was drawn. The helpers produce the pictures and collect the one answer that Ocr::ocr
 * gives through its callback, while larger pictures come from the scenes in test support, which
 * carry their own expected lines. Other tests go past the helpers to look at line rectangles,
 * bands, punctuation tidying and language lookup. Tests share process-wide state: the primary
 * language in Settings, the TESSDATA_PREFIX variable, the running engines and the telemetry
 * events. A test that changes the variable must unset it before it ends.
 */
#include "core/Ocr.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "platform/TextRecognizer.h"
#include "support/TestUtil.h"
#include "support/TextScenes.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace glimra;

namespace {

// Lines of UI text in DejaVu Sans, light or dark theme.
QImage renderLines(const QStringList& lines, int pixelSize, bool dark, int width = 600) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    const QFontMetrics fm(font);
    // The product is cut to a whole number, so sizes 11, 13 and 16 give line steps of 16, 19 and
    // 24. Three lines at size 13 make an image 16 + 57 = 73 pixels high.
    const int lineHeight = int(pixelSize * 1.5);
    QImage img(width, 16 + lineHeight * int(lines.size()), QImage::Format_ARGB32);
    img.fill(dark ? QColor(0x1e, 0x1e, 0x1e) : Qt::white);
    QPainter p(&img);
    p.setFont(font);
    p.setPen(dark ? QColor(0xe6, 0xe6, 0xe6) : QColor(0x20, 0x20, 0x20));
    // drawText takes the baseline, not the top of the text, so the ascent is added to keep 8
    // pixels free above the first line.
    int y = 8 + fm.ascent();
    for (const QString& line : lines) {
        p.drawText(10, y, line);
        y += lineHeight;
    }
    return img;
}

// Runs Ocr::ocr and returns its text. The callback writes to locals by reference, so it must have
// run before ocr returns. The count catches both a missing answer, which would otherwise look like
// empty text, and a repeated one, where the last text would win.
QString readText(const QImage& image, double dpr = 1.0) {
    int calls = 0;
    QString text;
    Ocr::ocr(image, dpr, [&](const QString& t) {
        ++calls;
        text = t;
    });
    EXPECT_EQ(calls, 1);
    return text;
}

// A QR code drawn by qrencode, four pixels per module, with its quiet zone; colours as RRGGBB.
QImage qrCode(const QString& message, const char* foreground = "000000", const char* background = "FFFFFF") {
    // The message hash and the foreground keep the files of different codes apart. The background
    // is not part of the name, so two codes that differ in nothing else would share one file.
    const QString path =
        QDir(test::sandbox())
            .filePath(QStringLiteral("tmp/qr-%1-%2.png").arg(qHash(message)).arg(QLatin1String(foreground)));
    // execute waits for qrencode to exit, so the file is complete before it is loaded below.
    QProcess::execute(QStringLiteral("qrencode"),
                      {QStringLiteral("-s"), QStringLiteral("4"),
                       QStringLiteral("--foreground=%1").arg(QLatin1String(foreground)),
                       QStringLiteral("--background=%1").arg(QLatin1String(background)), QStringLiteral("-o"),
                       path, message});
    QImage img(path);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns an image.
    EXPECT_FALSE(img.isNull()) << "qrencode made no image";
    return img.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

TEST(Ocr, ReadsRenderedEnglishUiTextInBothThemes) {
    const QStringList lines = {QStringLiteral("Save the screenshot to your Pictures folder"),
                               QStringLiteral("Version 2.4.1 is available: restart to install."),
                               QStringLiteral("Network settings (advanced), 42 items selected")};
    // Three sizes in two themes give six pictures, and each must come back without a single wrong
    // character or line break.
    for (const int size : {11, 13, 16})
        for (const bool dark : {false, true})
            EXPECT_EQ(readText(renderLines(lines, size, dark)), lines.join(QLatin1Char('\n')))
                << size << (dark ? " dark" : " light");
}

// The expected text is the scene's lines joined in order, so parts read correctly but in the wrong
// sequence fail too.
TEST(Ocr, ReadsEachPartOnItsOwnGround) {
    // Light and dark grounds in one picture, the larger one of the other shade than the text's.
    for (const test::TextScene& scene :
         {test::lightWindowOnDarkDesktop(), test::terminalInLightPage(), test::framedShot()})
        EXPECT_EQ(readText(scene.image), scene.lines.join(QLatin1Char('\n'))) << scene.name;
}

TEST(Ocr, LargeBoldTextKeepsItsStrokes) {
    // The inside of a thick stroke is flat and can be as large as a patch of ground: taken for
    // ground, it would be read as the letter's hole ("GLI \"A" for this word).
    for (const int size : {48, 72})
        for (const bool dark : {false, true}) {
            QImage img(520, 160, QImage::Format_ARGB32);
            img.fill(dark ? QColor(0x1e, 0x1e, 0x1e) : Qt::white);
            QPainter p(&img);
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(size);
            font.setBold(true);
            p.setFont(font);
            p.setPen(dark ? Qt::white : Qt::black);
            p.drawText(img.rect(), Qt::AlignCenter, QStringLiteral("GLIMRA"));
            // The painter is still in scope when the image is read, so painting is ended by hand
            // first.
            p.end();
            EXPECT_EQ(readText(img), QStringLiteral("GLIMRA")) << size << (dark ? " dark" : " light");
        }
}

TEST(Ocr, ReadsTitlesFarLargerThanScreenText) {
    // Slides and banners: a title many times the height of screen text, small lines under it.
    // Both are read, in order, and the title's rectangle is where it was drawn.
    const struct {
        int px;
        const char* title;
    } cases[] = {{200, "Quarterly Results"}, {320, "Sales 2026"}, {640, "42%"}};
    for (const auto& c : cases)
        for (const bool dark : {false, true}) {
            const QString title = QString::fromLatin1(c.title);
            const test::TextScene scene = test::slide(3000, 1500, c.px, dark, title);
            // Compared as std::string so that a failure prints readable text.
            EXPECT_EQ(readText(scene.image).toStdString(), scene.lines.join(QLatin1Char('\n')).toStdString())
                << c.px << (dark ? " dark" : " light");
            std::vector<TextLine> lines;
            // The lines are copied out because the callback gets them by reference, and the checks
            // run after it has returned.
            Ocr::textRects(scene.image, 1.0, [&](const std::vector<TextLine>& l) { lines = l; });
            // Stops the test here, since lines[0] below must exist.
            ASSERT_FALSE(lines.empty()) << c.px;
            EXPECT_EQ(lines[0].text.toStdString(), c.title);
            // Back to the top-left origin the drawing used.
            const QRectF box(lines[0].rect.x(), scene.image.height() - lines[0].rect.bottom(),
                             lines[0].rect.width(), lines[0].rect.height());
            // The flip above works because bottom() is y plus height, which is the upper edge when
            // y counts upwards. Subtracting it from the image height gives the distance from the
            // top.
            const QRectF drawn = test::slideTitleBox(c.px, title);
            // The four edges are compared one by one, so a box that is in the right place but too
            // wide or too low fails. The tolerance grows with the title: 25 pixels at size 200, 40
            // at 320 and 80 at 640.
            for (const auto& [got, want] : {std::pair{box.left(), drawn.left()},
                                            {box.top(), drawn.top()},
                                            {box.right(), drawn.right()},
                                            {box.bottom(), drawn.bottom()}})
                EXPECT_NEAR(got, want, c.px / 8.0) << c.px << " box " << box.x() << "," << box.y() << " "
                                                   << box.width() << "x" << box.height();
        }
}

TEST(Ocr, ListingsComeOutRowByRow) {
    // Aligned columns, as `ls -la` prints them: each row is one line, read left to right. A column
    // read down would put a row's words on several lines; a few letters per row may be misread
    // ("1" and "l" look alike in the terminal font, "_" is often lost).
    const auto expectRows = [](const QStringList& read, const test::TextScene& scene, const char* how) {
        // Equal counts make the indexing below valid. A failed ASSERT leaves just this lambda, so
        // the test goes on with its next reading.
        ASSERT_EQ(read.size(), scene.lines.size()) << scene.name << how << "\n"
                                                   << read.join(QLatin1Char('\n')).toStdString();
        // The allowance is a tenth of the row's length but at least 2 edits: a row of 45
        // characters may have 4 wrong, a row of 15 may have 2.
        for (qsizetype i = 0; i < read.size(); ++i)
            EXPECT_LE(test::editDistance(read[i], scene.lines[i]),
                      std::max<qsizetype>(2, scene.lines[i].size() / 10))
                << scene.name << how << ": " << read[i].toStdString() << " / "
                << scene.lines[i].toStdString();
    };
    for (const bool dark : {true, false}) {
        const test::TextScene scene = test::listing(dark);
        expectRows(readText(scene.image).split(QLatin1Char('\n')), scene, "");
        // In one piece, as a machine with a single worker reads it.
        const auto lines = TextRecognizer::recognize(Ocr::prepare(scene.image).image, QStringLiteral("eng"));
        // recognize returns an optional, which must hold a value before it is dereferenced below.
        ASSERT_TRUE(lines.has_value());
        QStringList read;
        for (const auto& line : *lines)
            read.append(line.text);
        // This reading went straight to the recognizer with the whole prepared image, so it shows
        // that the row order does not depend on cutting the picture up.
        expectRows(read, scene, " in one piece");
    }
}

TEST(Ocr, TallPageWithRulesDownItsLengthIsStillCutIntoBands) {
    // A scrolling capture whose window border and scroll bar run its whole height: the rows
    // between lines of text are still blank, so the bands are read side by side.
    const test::TextScene scene = test::tallCapture(800, 2400);
    const OcrPrepared prep = Ocr::prepare(scene.image);
    // At least one band per worker, and two even where parallelism is 1, so that a page left uncut
    // fails on such a machine as well.
    EXPECT_GE(prep.bands.size(), size_t(std::max(2, TextRecognizer::parallelism())));
    const QString text = readText(scene.image);
    // Compares the exact lines, so a line lost, doubled or cut in two where bands meet shows up.
    EXPECT_EQ(text.split(QLatin1Char('\n')), scene.lines);
}

TEST(Ocr, ReadsAnotherInstalledLanguage) {
    // readText passes no language, so this shared setting is what makes the recognizer use German.
    Settings::shared().setPrimaryOCRLang(QStringLiteral("de-DE"));
    const QStringList lines = {QStringLiteral("Größe der Schrift ändern"),
                               QStringLiteral("Übersicht öffnen und schließen")};
    EXPECT_EQ(readText(renderLines(lines, 14, false)), lines.join(QLatin1Char('\n')));
}

TEST(Ocr, TinyImageAnswersEmptyAtOnce) {
    QImage img(3, 500, QImage::Format_ARGB32);
    img.fill(Qt::white);
    // Counted beforehand because engines started by earlier tests may still be alive; what matters
    // is that the number does not change.
    const int engines = TextRecognizer::liveEngines();
    EXPECT_EQ(readText(img), QString());
    EXPECT_EQ(TextRecognizer::liveEngines(), engines); // none started for it
}

TEST(Ocr, BlankImageAnswersEmpty) {
    QImage img(300, 200, QImage::Format_ARGB32);
    img.fill(Qt::white);
    EXPECT_EQ(readText(img), QString());
}

TEST(Ocr, QrCodeWinsOverText) {
    QImage img(700, 200, QImage::Format_ARGB32);
    img.fill(Qt::white);
    {
        // The painter lives in its own block so that it has finished before the image is read.
        QPainter p(&img);
        p.setFont([] {
            QFont f(QStringLiteral("DejaVu Sans"));
            f.setPixelSize(14);
            return f;
        }());
        p.setPen(Qt::black);
        p.drawText(10, 30, QStringLiteral("Scan the code to open the page"));
        p.drawImage(400, 20, qrCode(QStringLiteral("https://example.org/glimra?x=1")));
    }
    // The whole answer is the code's message; the sentence drawn on the left must not appear in
    // it.
    EXPECT_EQ(readText(img), QStringLiteral("https://example.org/glimra?x=1"));
}

TEST(Ocr, TwoQrCodesAreJoinedByALineBreak) {
    const QImage a = qrCode(QStringLiteral("first code")), b = qrCode(QStringLiteral("second code"));
    // The 60 extra columns are a margin of 10 at each side and a gap of 40 between the codes; the
    // 20 extra rows are 10 above and 10 below the taller one.
    QImage img(a.width() + b.width() + 60, std::max(a.height(), b.height()) + 20, QImage::Format_ARGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        p.drawImage(10, 10, a);
        p.drawImage(a.width() + 50, 10, b);
    }
    QStringList found = readText(img).split(QLatin1Char('\n'));
    // Sorted because the test does not fix which code is reported first.
    found.sort();
    EXPECT_EQ(found, QStringList({QStringLiteral("first code"), QStringLiteral("second code")}));
    const auto qr = Ocr::detectQRCode(img);
    ASSERT_TRUE(qr.has_value());
    // One line break means exactly two messages, with none trailing.
    EXPECT_EQ(qr->count(QLatin1Char('\n')), 1);
    // Plain text gives an empty optional, so a caller can tell "no code" from a code's message.
    EXPECT_FALSE(Ocr::detectQRCode(renderLines({QStringLiteral("no code here")}, 14, false)).has_value());
}

TEST(Ocr, LightOnDarkQrCodeIsRead) {
    // A dark theme's code: light modules on a dark panel, beside light text.
    QImage img(600, 220, QImage::Format_ARGB32);
    // The same shade as the code's background, so its quiet zone merges into the panel.
    img.fill(QColor(0x1e, 0x1e, 0x1e));
    {
        QPainter p(&img);
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(14);
        p.setFont(f);
        p.setPen(QColor(0xe6, 0xe6, 0xe6));
        p.drawText(10, 30, QStringLiteral("Pair your phone"));
        p.drawImage(300, 20,
                    qrCode(QStringLiteral("otpauth://totp/glimra?secret=JBSWY3DP"), "E6E6E6", "1E1E1E"));
    }
    EXPECT_EQ(readText(img), QStringLiteral("otpauth://totp/glimra?secret=JBSWY3DP"));
    // An empty optional compares unequal to a string, so this also fails when no code is found.
    EXPECT_EQ(Ocr::detectQRCode(img), QStringLiteral("otpauth://totp/glimra?secret=JBSWY3DP"));
}

// Some characters stay as they are: the full-width colon and digits are kept. Runs of spaces are
// not squeezed to one; the results match replacing each pair by a single space once, so four
// become two, and three become one plus the odd one left, again two.
TEST(Ocr, TidyTextReplacesFullWidthPunctuation) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"价格（含税）：１００", "价格 (含税) ：１００"},
        {"a，b！c．", "a, b! c. "},
        {"＄５％－＂x＂", "$５%-\"x\""},
        {"four    spaces", "four  spaces"},
        {"three   spaces", "three  spaces"},
        {"A\nB", "A\nB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Ocr::tidyText(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// An unknown code such as xx-YY stays in the recognition list but adds nothing to the Tesseract
// string, which falls back to "eng". English as the primary gives an empty list, yet still "eng"
// for Tesseract.
TEST(Ocr, LanguagesFromTheSetting) {
    const struct {
        const char* primary;
        QStringList languages;
        const char* tesseract;
    } cases[] = {
        {"en-US", {}, "eng"},
        {"zh-Hans", {"zh-Hans", "zh-Hant", "en-US"}, "chi_sim+chi_tra+eng"},
        {"yue-Hans", {"yue-Hans", "yue-Hant", "en-US"}, "chi_sim+chi_tra+eng"},
        {"fr-FR", {"fr-FR", "en-US"}, "fra+eng"},
        {"vi-VT", {"vi-VT", "en-US"}, "vie+eng"},
        {"xx-YY", {"xx-YY", "en-US"}, "eng"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Ocr::recognitionLanguages(QString::fromLatin1(c.primary)), c.languages) << c.primary;
        EXPECT_EQ(Ocr::tesseractLanguages(QString::fromLatin1(c.primary)), QString::fromLatin1(c.tesseract))
            << c.primary;
    }
    EXPECT_EQ(Ocr::ocrLanguageCodes().size(), 14);
    EXPECT_EQ(Ocr::ocrLanguageTable().value(QStringLiteral("ru-RU")), QStringLiteral("Cyrillic"));
    EXPECT_EQ(Ocr::codeForTitle(QStringLiteral("Chinese (Cantonese)")), QStringLiteral("yue-Hans"));
    // A title that is not in the table comes back unchanged rather than empty.
    EXPECT_EQ(Ocr::codeForTitle(QStringLiteral("Klingon")), QStringLiteral("Klingon"));
}

TEST(Ocr, PreferencesListWhatIsInstalled) {
    // A data folder with only English and French.
    const QString dir = QDir(test::sandbox()).filePath(QStringLiteral("tessdata"));
    QDir().mkpath(dir);
    for (const char* name : {"eng", "fra"})
        QFile::link(
            QStringLiteral("/usr/share/tesseract-ocr/5/tessdata/%1.traineddata").arg(QLatin1String(name)),
            QDir(dir).filePath(QStringLiteral("%1.traineddata").arg(QLatin1String(name))));
    // The variable holds for the whole process, hence the unset at the end: later tests would
    // otherwise find just these two languages.
    qputenv("TESSDATA_PREFIX", dir.toUtf8());
    QStringList codes;
    for (const auto& lang : Ocr::availableLanguages())
        codes.append(lang.code);
    // EXPECT lets the test run on after a failure, so the unset below is still reached.
    EXPECT_EQ(codes, QStringList({QStringLiteral("en-US"), QStringLiteral("fr-FR")}));
    // German has no data in this folder, so it is dropped and English is left.
    EXPECT_EQ(Ocr::tesseractLanguages(QStringLiteral("de-DE")), QStringLiteral("eng"));
    qunsetenv("TESSDATA_PREFIX");
}

TEST(Ocr, MissingDataIsLoggedAndStillAnswers) {
    qputenv("TESSDATA_PREFIX", QDir(test::sandbox()).filePath(QStringLiteral("empty")).toUtf8());
    // readText also checks that the callback ran once, so missing data must still produce an
    // answer, though an empty one.
    EXPECT_EQ(readText(renderLines({QStringLiteral("Anything at all")}, 14, false)), QString());
    // Unset before the ASSERT below, which could leave the test early.
    qunsetenv("TESSDATA_PREFIX");
    const QVariantList events = Telemetry::shared().events();
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.last().toMap().value(QStringLiteral("type")).toString(), QStringLiteral("oops"));
}

TEST(Ocr, TextRectsHaveTheirOriginAtTheBottom) {
    QImage img(200, 100, QImage::Format_ARGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(14);
        p.setFont(f);
        p.setPen(Qt::black);
        p.drawText(4, 16, QStringLiteral("Top left"));
    }
    std::vector<TextLine> lines;
    int calls = 0;
    Ocr::textRects(img, 1.0, [&](const std::vector<TextLine>& l) {
        ++calls;
        lines = l;
    });
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, QStringLiteral("Top left"));
    // The text is at the top of an image 100 pixels high, so its y must be large: for a height of
    // 13 it should be about 100 - 13 - 4 = 83. Measured from the top it would be near 4 and fail.
    EXPECT_NEAR(lines[0].rect.y(), 100 - lines[0].rect.height() - 4, 3);
    EXPECT_NEAR(lines[0].rect.x(), 4, 3);
    EXPECT_NEAR(lines[0].rect.height(), 13, 4);
}

TEST(Ocr, EnginesAreKeptPerLanguageSet) {
    const QImage line = renderLines({QStringLiteral("One line of text")}, 14, false);
    EXPECT_EQ(readText(line), QStringLiteral("One line of text"));
    // Taken after the first read, so the engine for this language set is already in the count.
    const int engines = TextRecognizer::liveEngines();
    EXPECT_GE(engines, 1);
    EXPECT_EQ(readText(line), QStringLiteral("One line of text"));
    // The second read with the same languages must reuse the engine.
    EXPECT_EQ(TextRecognizer::liveEngines(), engines);
    Settings::shared().setPrimaryOCRLang(QStringLiteral("fr-FR"));
    EXPECT_EQ(readText(line), QStringLiteral("One line of text"));
    // French is a new language set and adds one engine, while the earlier ones stay alive.
    EXPECT_EQ(TextRecognizer::liveEngines(), engines + 1);
}
