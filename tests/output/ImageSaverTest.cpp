/*
 * Checks how images become files: the name and suffix chosen, the encoder picked, the metadata
 * attached and what remains on disk after a failure. Most tests save a drawn image into their own
 * sandbox folder and read the result back through its leading bytes, extended attribute, Exif
 * comment or decoded size. Others call the format decision directly, or run saves on many threads
 * to show that names stay unique and that no save blocks another. Folder saves, Save As, backdrop
 * JPEGs and temporary images differ in naming and metadata, so each has its own test.
 */
#include "output/ImageSaver.h"

#include "output/FileNameTemplate.h"
#include "platform/ExifComment.h"
#include "platform/Xattr.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QRandomGenerator>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cmath>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

using namespace glimra;

namespace {

// Only builds the path. Tests that need the folder beforehand create it themselves; the others
// rely on the save to do so.
QString folder(const QString& name) {
    return test::sandbox() + QStringLiteral("/shots/") + name;
}

// Mostly flat colour, so it compresses to a small PNG. Callers vary the size to tell one save from
// another after decoding.
QImage screen(int w = 320, int h = 200) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(240, 240, 240));
    QPainter p(&img);
    p.fillRect(10, 10, 100, 50, QColor(20, 120, 200));
    p.drawText(20, 120, QStringLiteral("Glimra"));
    return img;
}

// Smooth waves plus noise of -4 to 4, which PNG compresses poorly. The fixed seed gives the same
// pixels on every run, so the size comparison in Auto can't flip between runs.
QImage photo(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    QRandomGenerator rng(1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Stays between 0.2 and 0.8, so red reaches about 184 before noise and the clamps
            // below are not normally hit.
            const double v = 0.5 + 0.3 * std::sin(x * 0.02) * std::cos(y * 0.017);
            const int n = int(rng.bounded(9)) - 4;
            img.setPixel(x, y,
                         qRgb(std::clamp(int(230 * v) + n, 0, 255), std::clamp(int(180 * v) + n, 0, 255),
                              std::clamp(int(120 * v) + n, 0, 255)));
        }
    return img;
}

// Returns fewer than n bytes for a shorter file, and none if it can't be opened, so a comparison
// with a signature then fails.
QByteArray head(const QString& path, int n) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.read(n);
}

} // namespace

TEST(ImageSaver, MarkIsTheBinaryPlistOfTrue) {
    const QByteArray& mark = ImageSaver::screenCaptureMark();
    ASSERT_EQ(mark.size(), 42);
    EXPECT_EQ(mark.left(8), QByteArray("bplist00"));
    EXPECT_EQ(mark.toHex(), QByteArray("62706c6973743030090800000000000001010000000000000001"
                                       "00000000000000000000000000000009"));
}

TEST(ImageSaver, FolderSaveWritesMarkedPngThenSuffixes) {
    const QString dir = folder(QStringLiteral("a/b")); // created with its parents
    ::umask(022);
    QStringList paths;
    // The same name three times without overwriting: the first gets it plain, the next two get -2
    // and -3.
    for (int i = 0; i < 3; ++i) {
        const auto r = ImageSaver::saveImgToFolder(screen(), QStringLiteral("SCR-20240101-kxqa"), dir, false,
                                                   QStringLiteral("PNG"), {}, 1.0);
        ASSERT_TRUE(r.path) << r.error.toStdString();
        paths << QFileInfo(*r.path).fileName();
        EXPECT_EQ(Xattr::get(*r.path, QString::fromLatin1(ImageSaver::markAttribute)),
                  ImageSaver::screenCaptureMark());
        EXPECT_EQ(head(*r.path, 8), QByteArray("\x89PNG\r\n\x1a\n"));
        EXPECT_FALSE(ExifComment::userComment(*r.path));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(*r.path).constData(), &st), 0);
        // A mode of 0666 under the mask 022 leaves 0644. A file kept at the owner-only mode usual
        // for temporary files would fail here.
        EXPECT_EQ(st.st_mode & 0777, 0644u) << std::oct << st.st_mode;
    }
    EXPECT_EQ(paths,
              (QStringList{QStringLiteral("SCR-20240101-kxqa.png"), QStringLiteral("SCR-20240101-kxqa-2.png"),
                           QStringLiteral("SCR-20240101-kxqa-3.png")}));
    // Nothing else is left behind in the folder.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

TEST(ImageSaver, OtherExtensionIsNoCollisionAndOverwriteReplaces) {
    const QString dir = folder(QStringLiteral("c"));
    QDir().mkpath(dir);
    // Holds the same base name under another extension, so the PNG save below must still get
    // shot.png and not shot-2.png.
    QFile other(dir + QStringLiteral("/shot.jpeg"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("x");
    other.close();
    auto first = ImageSaver::saveImgToFolder(screen(), QStringLiteral("shot"), dir, false,
                                             QStringLiteral("png"), {}, 1);
    ASSERT_TRUE(first.path);
    EXPECT_EQ(QFileInfo(*first.path).fileName(), QStringLiteral("shot.png"));
    // The fourth argument now allows overwriting. The different size proves that the content was
    // replaced, and the mark must be present on the new file too.
    auto again = ImageSaver::saveImgToFolder(screen(50, 40), QStringLiteral("shot"), dir, true,
                                             QStringLiteral("png"), {}, 1);
    ASSERT_TRUE(again.path);
    EXPECT_EQ(*again.path, *first.path);
    EXPECT_EQ(QImage(*again.path).size(), QSize(50, 40));
    EXPECT_EQ(Xattr::get(*again.path, QString::fromLatin1(ImageSaver::markAttribute)),
              ImageSaver::screenCaptureMark());
}

TEST(ImageSaver, JpegCarriesTheExifComment) {
    const auto r = ImageSaver::saveImgToFolder(screen(), QStringLiteral("j"), folder(QStringLiteral("j")),
                                               false, QStringLiteral("JPEG"), {}, 2.0);
    ASSERT_TRUE(r.path);
    EXPECT_TRUE(r.path->endsWith(QStringLiteral("j.jpeg")));
    EXPECT_EQ(ExifComment::userComment(*r.path), QStringLiteral("Screenshot"));
    const QImage back(*r.path);
    EXPECT_EQ(back.size(), QSize(320, 200));
    // Scale 2.0 means 144 dots per inch, and 144 / 0.0254 is about 5669 per metre. The 320 pixels
    // then show as 160 points.
    EXPECT_EQ(back.dotsPerMeterX(), 5669); // opens at its point size
    EXPECT_EQ(Xattr::get(*r.path, QString::fromLatin1(ImageSaver::markAttribute)),
              ImageSaver::screenCaptureMark());
}

TEST(ImageSaver, FormatChoice) {
    // Rounded outer corners, the inner radius without side paddings and very tall images stay PNG.
    const struct {
        QString format;
        int height;
        JpegRule rule;
        const char* ext;
    } cases[] = {
        {QStringLiteral("JPEG"), 100, {}, ".jpeg"},
        {QStringLiteral("JPEG"), 100, {12, 0, 0, 0, 0, 0}, ".png"},
        {QStringLiteral("JPEG"), 100, {0, 8, 0, 0, 30, 30}, ".png"},
        {QStringLiteral("JPEG"), 100, {0, 8, 20, 20, 30, 30}, ".jpeg"},
        {QStringLiteral("jpeg"), 100, {}, ".png"},
        {QStringLiteral("PNG"), 100, {}, ".png"},
        {QStringLiteral("Auto"), 100, {}, ".png"}, // small: the PNG is under 0.5 MB
    };
    // The format text is matched with its case: "JPEG" gives a JPEG where the rule allows it,
    // while "jpeg" falls back to PNG.
    for (const auto& c : cases) {
        const auto enc = ImageSaver::encodeForFolder(screen(200, c.height), c.format,
                                                     ImageSaver::jpegAllowed(c.height, c.rule), 1.0);
        EXPECT_EQ(enc.extension, QString::fromLatin1(c.ext)) << c.format.toStdString();
    }
    // The limit is inclusive at 65533; one row more rules JPEG out.
    EXPECT_FALSE(ImageSaver::jpegAllowed(65534, {}));
    EXPECT_TRUE(ImageSaver::jpegAllowed(65533, {}));
    constexpr qint64 mb = 1024 * 1024;
    // The saving in bytes matters here, not the ratio alone: 1.2 of 3 MB wins at 40 percent, yet
    // 0.2 of 0.6 MB loses at 33 percent. In the third case the sizes truncate to 629145 and
    // 104857, exactly half a megabyte apart, and that is enough.
    EXPECT_TRUE(ImageSaver::jpegWins(3 * mb, qint64(1.2 * mb)));
    EXPECT_FALSE(ImageSaver::jpegWins(qint64(0.6 * mb), qint64(0.2 * mb)));
    EXPECT_TRUE(ImageSaver::jpegWins(qint64(0.6 * mb), qint64(0.1 * mb)));
    // A size of 0 stands for no usable JPEG and must not win, however much it seems to save.
    EXPECT_FALSE(ImageSaver::jpegWins(3 * mb, 0));
    // A noisy photo is large as PNG: Auto keeps the JPEG.
    const auto big = ImageSaver::encodeForFolder(photo(1200, 900), QStringLiteral("Auto"), true, 1.0);
    EXPECT_EQ(big.extension, QStringLiteral(".jpeg"));
}

TEST(ImageSaver, TwoSavesStartedTogetherGiveTwoFiles) {
    const QString dir = folder(QStringLiteral("race"));
    constexpr int n = 6;
    // Sized before the threads start, so each one writes its own slot without a lock and no
    // reallocation moves the slots.
    std::vector<ImageSaver::Result> results(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            // Widths run from 100 to 105, which lets the check below match each file to one save.
            // Distinct paths alone would not show that each file holds its own image.
            results[size_t(i)] = ImageSaver::saveImgToFolder(screen(100 + i, 50), QStringLiteral("same"), dir,
                                                             false, QStringLiteral("PNG"), {}, 1);
        });
    for (auto& t : threads)
        t.join();
    QSet<QString> names;
    QSet<int> widths;
    for (const auto& r : results) {
        ASSERT_TRUE(r.path) << r.error.toStdString();
        names.insert(*r.path);
        widths.insert(QImage(*r.path).width());
    }
    EXPECT_EQ(names.size(), n);
    EXPECT_EQ(widths.size(), n); // no file was overwritten by another save
}

// "Auto" weighs a JPEG against every large PNG. Saves that occupy every worker of the shared
// pool at once must still all finish: none may wait for a JPEG queued behind the others.
TEST(ImageSaver, AutoSavesFillingEveryWorkerAllFinish) {
    const QImage image = photo(1200, 900);
    QThreadPool& pool = *QThreadPool::globalInstance();
    // Twice the worker count fills every thread and leaves as many saves queued behind them. A
    // save that handed its JPEG to this pool and waited would then never get a free worker.
    const int n = 2 * pool.maxThreadCount();
    std::vector<QString> extensions(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        pool.start([&, i] {
            extensions[size_t(i)] =
                ImageSaver::encodeForFolder(image, QStringLiteral("Auto"), true, 1.0).extension;
        });
    // Returns false after 30 seconds, so a deadlock shows up as a failed test and not as a hang.
    // The tasks write into local variables, so the wait must also come before these are read.
    ASSERT_TRUE(pool.waitForDone(30000)) << "saves are waiting on each other";
    for (const QString& ext : extensions)
        EXPECT_EQ(ext, QStringLiteral(".jpeg"));
}

TEST(ImageSaver, FailuresReturnNoFileAndTheReason) {
    // A plain file where a parent folder is needed. Creating a folder below it fails for every
    // user, root included.
    const QString blocker = folder(QStringLiteral("file"));
    QDir().mkpath(QFileInfo(blocker).absolutePath());
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    auto r = ImageSaver::saveImgToFolder(screen(), QStringLiteral("x"), blocker + QStringLiteral("/sub"),
                                         false, QStringLiteral("PNG"), {}, 1);
    EXPECT_FALSE(r.path);
    EXPECT_FALSE(r.error.isEmpty());
    // The reason is kept for a later caller as well as returned, and the two texts must agree.
    EXPECT_EQ(ImageSaver::lastSaveError(), r.error);

    // An image that cannot be encoded is a failure, not a file name.
    r = ImageSaver::saveImgToFolder(QImage(), QStringLiteral("x"), folder(QStringLiteral("enc")), false,
                                    QStringLiteral("PNG"), {}, 1);
    EXPECT_FALSE(r.path);
    // The listing is also empty if the folder was never created, so either outcome passes. Hidden
    // files are included to catch a leftover temporary one.
    EXPECT_TRUE(QDir(folder(QStringLiteral("enc"))).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // Root is not held back by permission bits, so the locked folder would accept the file and the
    // check would fail.
    if (::geteuid() != 0) {
        const QString locked = folder(QStringLiteral("locked"));
        QDir().mkpath(locked);
        // Readable and enterable but not writable, so the folder exists and creating the file is
        // the step that fails.
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
        r = ImageSaver::saveImgToFolder(screen(), QStringLiteral("x"), locked, false, QStringLiteral("PNG"),
                                        {}, 1);
        EXPECT_FALSE(r.path);
        EXPECT_FALSE(r.error.isEmpty());
    }
}

TEST(ImageSaver, HostileTemplateStaysInsideTheFolder) {
    const QString dir = folder(QStringLiteral("safe"));
    // A fixed moment keeps the generated names the same on each run.
    const QDateTime moment(QDate(2024, 1, 7), QTime(15, 4, 9, 600));
    for (const QString& templ :
         {QStringLiteral("../../x"), QStringLiteral("a/b"), QString(), QStringLiteral("\n")}) {
        const auto r = ImageSaver::saveImgToFolder(screen(), FileNameTemplate::fileName(templ, moment), dir,
                                                   false, QStringLiteral("PNG"), {}, 1);
        ASSERT_TRUE(r.path);
        EXPECT_EQ(QFileInfo(*r.path).absolutePath(), QDir(dir).absolutePath()) << templ.toStdString();
    }
    // Four templates must give four files, even if two of them produce the same name. Hidden files
    // are not listed, so a name that began with a dot would make the count too low.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 4);
}

TEST(ImageSaver, SaveAsPicksTheEncoderByExtension) {
    const QString dir = folder(QStringLiteral("as"));
    QDir().mkpath(dir);
    const struct {
        const char* name;
        const char* picked;
        bool png;
    } cases[] = {
        {"a.png", "jpeg", true},  {"b.PNG", "png", true}, {"c.jpg", "png", false},
        {"d.JPEG", "png", false}, {"e", "jpeg", false},   {"f", "png", true},
    };
    // A known extension beats the picked format, in either case of letters: a.png stays PNG though
    // "jpeg" was picked. Without an extension, as in "e" and "f", the picked format decides.
    for (const auto& c : cases) {
        const QString path = dir + QLatin1Char('/') + QString::fromLatin1(c.name);
        const auto r = ImageSaver::saveToFileAs(screen(), path, QString::fromLatin1(c.picked), 1.0);
        ASSERT_TRUE(r.path) << c.name;
        const QByteArray magic = head(path, 4);
        EXPECT_EQ(magic.startsWith("\x89PNG"), c.png) << c.name;
        EXPECT_EQ(magic.startsWith("\xff\xd8"), !c.png) << c.name;
        // JPEGs saved to a folder carry this comment, but those from Save As do not; the mark
        // below is set in both.
        EXPECT_FALSE(ExifComment::userComment(path)) << c.name;
        EXPECT_EQ(Xattr::get(path, QString::fromLatin1(ImageSaver::markAttribute)),
                  ImageSaver::screenCaptureMark());
    }
    // Save As replaces the file the user chose.
    const QString path = dir + QStringLiteral("/a.png");
    ASSERT_TRUE(ImageSaver::saveToFileAs(screen(30, 30), path, QStringLiteral("png"), 1.0).path);
    EXPECT_EQ(QImage(path).size(), QSize(30, 30));
    EXPECT_FALSE(ImageSaver::saveToFileAs(QImage(), path, QStringLiteral("png"), 1.0).path);
    // The failed save must leave the previous 30 by 30 file whole, so encoding has to succeed
    // before the target is touched.
    EXPECT_EQ(QImage(path).size(), QSize(30, 30));
}

// Unlike a folder save, this one does not create the folder and fails without it. The result also
// carries no screen capture mark.
TEST(ImageSaver, BackdropJpegNeedsAnExistingFolder) {
    EXPECT_FALSE(
        ImageSaver::saveImageAsJPEG(screen(), QStringLiteral("x.jpeg"), folder(QStringLiteral("none")), 0.8));
    const QString dir = folder(QStringLiteral("bd"));
    QDir().mkpath(dir);
    const auto path = ImageSaver::saveImageAsJPEG(screen(), QStringLiteral("x.jpeg"), dir, 0.8);
    ASSERT_TRUE(path);
    EXPECT_EQ(head(*path, 2), QByteArray("\xff\xd8"));
    EXPECT_FALSE(Xattr::get(*path, QString::fromLatin1(ImageSaver::markAttribute)));
}

TEST(ImageSaver, TemporaryImages) {
    const QString tmp = folder(QStringLiteral("tmp"));
    // The third argument allows overwriting, so the second call reuses the path and only the
    // picture changes. Auto gives .png because this image is small.
    const auto a =
        ImageSaver::saveTempImage(screen(), QStringLiteral("shot"), true, tmp, QStringLiteral("Auto"), 1);
    ASSERT_TRUE(a.path);
    EXPECT_EQ(*a.path, tmp + QStringLiteral("/shot.png"));
    const auto b = ImageSaver::saveTempImage(screen(40, 30), QStringLiteral("shot"), true, tmp,
                                             QStringLiteral("Auto"), 1);
    ASSERT_TRUE(b.path);
    EXPECT_EQ(*b.path, *a.path);
    EXPECT_EQ(QImage(*b.path).size(), QSize(40, 30));
    EXPECT_EQ(Xattr::get(*b.path, QString::fromLatin1(ImageSaver::markAttribute)),
              ImageSaver::screenCaptureMark());
    // Overwriting is now off. shot.jpeg is still free, since only shot.png exists, but the PNG
    // after it collides and becomes shot-2.png.
    const auto c =
        ImageSaver::saveTempImage(screen(), QStringLiteral("shot"), false, tmp, QStringLiteral("JPEG"), 1);
    ASSERT_TRUE(c.path);
    EXPECT_EQ(QFileInfo(*c.path).fileName(), QStringLiteral("shot.jpeg"));
    const auto d =
        ImageSaver::saveTempImage(screen(), QStringLiteral("shot"), false, tmp, QStringLiteral("PNG"), 1);
    ASSERT_TRUE(d.path);
    EXPECT_EQ(QFileInfo(*d.path).fileName(), QStringLiteral("shot-2.png"));
}

TEST(ImageSaver, WriteThatRunsOutOfSpaceLeavesNoFile) {
    // A file-size limit makes the write fail part-way, as a full disk would.
    const QString dir = folder(QStringLiteral("full"));
    QDir().mkpath(dir);
    // By default this signal ends the process when a write passes the limit. Ignored, the write
    // returns an error that the saver can report.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    // Only the soft limit drops, to 1000 bytes. The hard limit stays, so the old value can be
    // restored without privileges. The noisy 400 by 300 photo needs far more than that.
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto r = ImageSaver::saveImgToFolder(photo(400, 300), QStringLiteral("big"), dir, false,
                                               QStringLiteral("PNG"), {}, 1);
    // The limit holds for the whole process, so it is lifted before any check can leave the test
    // early or write output.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(r.path);
    EXPECT_FALSE(r.error.isEmpty());
    // Hidden files count too, so a half-written temporary file would be caught.
    EXPECT_TRUE(QDir(dir).entryList(QDir::Files | QDir::Hidden).isEmpty());
}
