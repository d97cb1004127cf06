/*
 * Covers Exporter's handling of its temporary folder, encoding under a size limit and printing.
 * The checks look at real results: files with set-back times on disk, encoded data decoded again,
 * and PDFs rendered by pdfinfo and pdftoppm. Cleanup measures age against Exporter's replaceable
 * clock, which is shared by all callers, so a test that sets it must also reset it.
 */
#include "output/Exporter.h"
#include "output/FinalImage.h"
#include "output/ImageSaver.h"
#include "platform/TempFolder.h"

#include "support/TestUtil.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace glimra;

namespace {

// A file written `age` seconds before `now`.
void writeFile(const QString& path, double now, double age) {
    // A failed ASSERT leaves only this helper, not the test that called it; such macros also
    // require a function returning void.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    utimbuf times{};
    // Fractions of a second are cut off here, so ages are given in whole seconds.
    times.actime = times.modtime = time_t(now - age);
    ASSERT_EQ(utime(QFile::encodeName(path).constData(), &times), 0);
}

} // namespace

TEST(Exporter, TempFolderIsPrivate) {
    const auto folder = Exporter::ensureTempFolder();
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(*folder, QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")) + QStringLiteral("/glimra"));
    struct stat st {};
    // lstat looks at the entry itself; stat would follow a link and report on its target.
    ASSERT_EQ(lstat(QFile::encodeName(*folder).constData(), &st), 0);
    // Only the owner may read, write or enter the folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());
}

TEST(Exporter, PlantedLinkIsRefused) {
    // Without a runtime folder the shared temporary folder is used, where another user
    // could plant a link in our name.
    qunsetenv("XDG_RUNTIME_DIR");
    const QString path = TempFolder::path();
    EXPECT_TRUE(path.endsWith(QStringLiteral("/glimra-") + QString::number(getuid())));
    const QString elsewhere = glimra::test::sandbox() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // 200000 seconds is more than a day, so a cleanup that followed the link would delete this
    // file.
    writeFile(elsewhere + QStringLiteral("/keep.txt"), QDateTime::currentSecsSinceEpoch(), 200000);
    // Link and target belong to the current user, so ownership gives no reason to refuse: being a
    // link has to be enough.
    ASSERT_TRUE(QFile::link(elsewhere, path));
    EXPECT_FALSE(Exporter::ensureTempFolder().has_value());
    Exporter::cleanupTempFolder();
    EXPECT_TRUE(QFile::exists(elsewhere + QStringLiteral("/keep.txt")));
    // Removes the link itself, not the folder it points to.
    QFile::remove(path);
}

TEST(Exporter, CleanupRemovesWhatIsOlderThanADay) {
    const auto folder = Exporter::ensureTempFolder();
    ASSERT_TRUE(folder);
    const double now = 1.8e9;
    Exporter::clock() = [now] { return now; };
    // A day is 86400 seconds; the first two cases lie one second on either side of it.
    const struct {
        const char* name;
        double age;
        bool stays;
    } cases[] = {
        {"SCR-old.png", 86401, false}, {"SCR-new.png", 86399, true}, {"SCR-week.png", 7 * 86400, false}};
    for (const auto& c : cases)
        writeFile(*folder + QLatin1Char('/') + QLatin1String(c.name), now, c.age);
    // An old subfolder goes with what it holds.
    ASSERT_TRUE(QDir().mkpath(*folder + QStringLiteral("/sub")));
    // Only ten seconds old: the age of the subfolder decides, not that of its contents.
    writeFile(*folder + QStringLiteral("/sub/inner.png"), now, 10);
    utimbuf times{};
    times.actime = times.modtime = time_t(now - 90000);
    // Must come after writing inner.png, because adding a file renews the folder's modification
    // time. 90000 seconds puts it past the limit.
    ASSERT_EQ(utime(QFile::encodeName(*folder + QStringLiteral("/sub")).constData(), &times), 0);

    Exporter::cleanupTempFolder();
    for (const auto& c : cases)
        EXPECT_EQ(QFile::exists(*folder + QLatin1Char('/') + QLatin1String(c.name)), c.stays) << c.name;
    EXPECT_FALSE(QFileInfo::exists(*folder + QStringLiteral("/sub")));
    // Takes the replacement away, as it would otherwise stay in force for later tests in the same
    // process, such as the next one, which uses the real time.
    Exporter::clock() = nullptr;
}

TEST(Exporter, CleanupOfAGivenFolderAndOfNone) {
    const QString shared = glimra::test::sandbox() + QStringLiteral("/container");
    Exporter::cleanupTempFolder(shared); // missing: nothing happens
    ASSERT_TRUE(QDir().mkpath(shared));
    const double now = double(QDateTime::currentSecsSinceEpoch());
    // 100000 seconds is past the one-day limit and 100 is not, so the same rule applies to a
    // folder passed in.
    writeFile(shared + QStringLiteral("/a.png"), now, 100000);
    writeFile(shared + QStringLiteral("/b.png"), now, 100);
    Exporter::cleanupTempFolder(shared);
    EXPECT_FALSE(QFile::exists(shared + QStringLiteral("/a.png")));
    EXPECT_TRUE(QFile::exists(shared + QStringLiteral("/b.png")));
}

// ---- Encoding under a size limit ----

namespace {

// Pixels that hardly compress, so the encoded sizes are large and differ clearly between formats.
// The start value is fixed, so every run gets the same image.
QImage noise(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    quint32 state = 12345;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // Unsigned arithmetic wraps at 32 bits, which the generator relies on. The colours
            // come from the upper bytes, since the low bits of such a generator repeat quickly.
            state = state * 1664525u + 1013904223u;
            row[x] = qRgb(int(state >> 24), int((state >> 16) & 255), int((state >> 8) & 255));
        }
    }
    return image;
}

// A single colour compresses to very little and so stays far below a limit of 2 MB.
QImage solid(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 200));
    return image;
}

} // namespace

TEST(ExporterLimit, AttemptsStopAtTheFirstThatFits) {
    const QImage busy = noise(600, 400);
    const double fullPng = double(ImageSaver::encodePng(busy, 1).size()) / 1048576;
    const double fullJpeg = double(ImageSaver::encodeJpeg(busy, 85, 1, false).size()) / 1048576;
    const double halfPng =
        double(ImageSaver::encodePng(FinalImage::resize(busy, 300, 0), 1).size()) / 1048576;
    // The limits below are midpoints between neighbouring sizes, so they only pick out one attempt
    // if the sizes are in this order.
    ASSERT_LT(halfPng, fullJpeg);
    ASSERT_LT(fullJpeg, fullPng);
    // The attempts run from full PNG to full JPEG and, at 2x, on to half-width PNG and JPEG. A
    // limit between the full JPEG and the full PNG thus gives a JPEG 600 wide; one between the
    // half PNG and the full JPEG gives a PNG 300 wide. The extension starts with p when the result
    // has one pixel per point, as at 1x or after halving, and with a plain dot at 2x.
    const struct {
        const char* label;
        QImage image;
        double limit;
        double dpr;
        const char* extension;
        const char* format;
        int width;
        bool above;
    } cases[] = {
        {"small at 1x", solid(200, 120), 2.0, 1.0, "p.png", "png", 200, false},
        {"small at 2x", solid(200, 120), 2.0, 2.0, ".png", "png", 200, false},
        {"JPEG fits at 2x", busy, (fullJpeg + fullPng) / 2, 2.0, ".jpeg", "jpeg", 600, false},
        {"halved PNG fits", busy, (halfPng + fullJpeg) / 2, 2.0, "p.png", "png", 300, false},
        {"nothing fits at 2x", busy, 0.0001, 2.0, "p.jpeg", "jpeg", 300, true},
        // Below 2x nothing is halved: the full-size JPEG comes back, over the limit.
        {"nothing fits at 1x", busy, 0.0001, 1.0, "p.jpeg", "jpeg", 600, true},
    };
    for (const auto& c : cases) {
        const Exporter::LimitedData out = Exporter::getImgDataBelow(c.image, c.limit, c.dpr);
        ASSERT_TRUE(out.data) << c.label;
        EXPECT_EQ(out.extension, QLatin1String(c.extension)) << c.label;
        EXPECT_DOUBLE_EQ(out.sizeMB, double(out.data->size()) / 1024 / 1024) << c.label;
        // Data comes back even when nothing fits, so a caller has to compare sizeMB with the limit
        // itself.
        EXPECT_EQ(out.sizeMB > c.limit, c.above) << c.label;
        QImage decoded;
        ASSERT_TRUE(decoded.loadFromData(*out.data, c.format)) << c.label;
        EXPECT_EQ(decoded.width(), c.width) << c.label;
    }
}

TEST(ExporterLimit, AnImageThatCantBeEncodedGivesNoData) {
    // A null image can't be encoded at all: the data stays empty and the problem is reported as an
    // event.
    const Exporter::LimitedData out = Exporter::getImgDataBelow(QImage(), 2.0, 2.0);
    EXPECT_FALSE(out.data);
    EXPECT_EQ(test::lastEvent(QStringLiteral("oops")).value(QStringLiteral("message")).toString(),
              QStringLiteral("Can't get image file data"));
}

// ---- Printing ----

namespace {

QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // Blocking is fine here, as these programs need nothing from our event loop. A program that is
    // missing or too slow gives an empty string, which the checks on its output then catch.
    if (!process.waitForFinished(20000)) return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

TEST(ExporterPrint, TheImageFillsOnePageInItsOwnOrientation) {
    // A4 is 595 x 842 points; the page is rendered at 72 dpi, one pixel per point.
    const struct {
        int w, h;
        const char* pageSize;
        // Points just inside and outside the expected edges. 3000 x 2000 scaled to a width of 842
        // is 561 high, leaving bands of about 17, so y = 4 and y = 590 are white. A square becomes
        // 595 x 595 and spans x from 123.5 to 718.5, so 130 and 712 are red while 100 and 742 are
        // white.
        QPoint inside[2];
        QPoint outside[2];
    } cases[] = {
        // 3000 x 2000 across the page: full width, white bands above and below.
        {3000, 2000, "842 x 595", {{5, 297}, {836, 297}}, {{421, 4}, {421, 590}}},
        {2000, 3000, "595 x 842", {{297, 5}, {297, 836}}, {{4, 421}, {590, 421}}},
        // A square prints in landscape; a small image is scaled up to the page's height.
        {1000, 1000, "842 x 595", {{421, 4}, {421, 590}}, {{100, 297}, {742, 297}}},
        {100, 100, "842 x 595", {{130, 297}, {712, 297}}, {{100, 297}, {742, 297}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        QImage image(c.w, c.h, QImage::Format_RGB32);
        image.fill(QColor(255, 0, 0));
        const QString pdf = test::sandbox() + QStringLiteral("/print-%1.pdf").arg(n++);
        {
            // The inner block ends the printer's life before the PDF is read by other programs.
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            printer.setPageSize(QPageSize(QPageSize::A4));
            // Whatever margins were set before, the image gets the whole page.
            printer.setPageMargins(QMarginsF(30, 30, 30, 30), QPageLayout::Point);
            // Comes before printOnto, because the orientation and margins of the page have to be
            // settled before painting starts.
            Exporter::preparePrinter(printer, image.size());
            ASSERT_TRUE(Exporter::printOnto(printer, image)) << c.w;
        }
        const QString info = run(QStringLiteral("pdfinfo"), {pdf});
        EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))))
            << info.toStdString();
        EXPECT_TRUE(info.contains(QLatin1String(c.pageSize))) << c.w << "x" << c.h << "\n"
                                                              << info.toStdString();
        // Drops .pdf; with -singlefile, pdftoppm adds just .png to this prefix and no page number.
        const QString prefix = pdf.chopped(4);
        run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"),
                                         QStringLiteral("-singlefile"), pdf, prefix});
        const QImage page(prefix + QStringLiteral(".png"));
        ASSERT_FALSE(page.isNull()) << c.w;
        // Red is checked with some tolerance for colour conversion and rendering, whereas the bare
        // paper must be exactly white.
        for (const QPoint& p : c.inside)
            EXPECT_EQ(QColor(page.pixel(p)).red() > 200 && QColor(page.pixel(p)).green() < 60, true)
                << c.w << "x" << c.h << " at " << p.x() << "," << p.y();
        for (const QPoint& p : c.outside)
            EXPECT_EQ(page.pixel(p), qRgb(255, 255, 255))
                << c.w << "x" << c.h << " at " << p.x() << "," << p.y();
    }
}
