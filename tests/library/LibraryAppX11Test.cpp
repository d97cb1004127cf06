// The library popover of a running glimra, used as a person uses it: presses and double clicks on
// its cells, their menu, the search and the copy of a shot, with what happened read from outside
// (the popover's pixels, the files, the clipboard, the notices, the app's log).
#include "core/Settings.h"
#include "library/DataLayer.h"
#include "library/LibraryFixture.h"
#include "platform/TextRecognizer.h"

#include "capture/X11Fixtures.h"
#include "support/BlankPng.h"
#include "support/EditorProcess.h"
#include "support/NoticeDaemon.h"
#include "support/TestUtil.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

using namespace glimra;
using namespace glimra::test;

namespace {

// Light enough that no cell counts as text in the status row, and apart enough that a cell's
// selection tint never looks like another cell.
QColor shotColour(int i) {
    return QColor::fromHsv((i * 30) % 360, 90, 245);
}

struct Shot {
    QString text = QStringLiteral("~"); // the recognised text the store holds for it
    // A whole image when the pixel count is within the editor's budget; otherwise a blank one.
    QSize size{400, 250};
    // Cut off half way: its header reads, its pixels do not.
    bool damaged = false;
    // The size the store records; the file's own when negative.
    qint64 bytes = -1;
    // A JPEG file instead of a PNG one; past the budget only its header claims the size.
    bool jpeg = false;
};

// A small JPEG whose header claims `size`: all a reader that decodes nothing needs to see.
bool writeJpegClaiming(const QString& path, QSize size, const QColor& colour) {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(colour);
    if (!image.save(path, "JPG")) return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) return false;
    QByteArray bytes = file.readAll();
    // The frame header: its marker, length and precision, then height and width.
    const qsizetype frame = bytes.indexOf(QByteArray("\xff\xc0", 2));
    if (frame < 0 || frame + 9 > bytes.size()) return false;
    bytes[frame + 5] = char(size.height() >> 8);
    bytes[frame + 6] = char(size.height() & 0xff);
    bytes[frame + 7] = char(size.width() >> 8);
    bytes[frame + 8] = char(size.width() & 0xff);
    file.seek(0);
    return file.write(bytes) == bytes.size();
}

// A running glimra over a library of flat-coloured screenshots, already indexed. Shot i has
// colour shotColour(i) and is newer than shot i - 1, so the gallery shows the last one first.
class LibraryApp {
public:
    explicit LibraryApp(const std::vector<Shot>& shots, const QString& layout = QStringLiteral("medium"),
                        bool systemNotices = false) {
        folder = QDir(sandbox()).filePath(QStringLiteral("Screenshots"));
        QDir().mkpath(folder);
        Settings& s = Settings::shared();
        s.setLibEnabled(true);
        s.setDefaultFolderURL(folder);
        s.setLibLayout(layout);
        s.setLibPopoveerSize(QStringLiteral("small"));
        if (systemNotices) s.setNotificationType(QStringLiteral("system"));
        DataLayer store(QDir(folder).filePath(QLatin1String(DataLayer::fileName)), s.libStoreKey());
        QString lines;
        for (size_t i = 0; i < shots.size(); ++i) {
            const QString name = QStringLiteral("SCR-20240117-%1.%2")
                                     .arg(i, 4, 10, QLatin1Char('0'))
                                     .arg(shots[i].jpeg ? QStringLiteral("jpg") : QStringLiteral("png"));
            const QString path = QDir(folder).filePath(name);
            const QColor c = shotColour(int(i));
            const QSize size = shots[i].size;
            const bool huge = qint64(size.width()) * size.height() > 200'000'000;
            if (shots[i].jpeg && huge) {
                EXPECT_TRUE(writeJpegClaiming(path, size, c));
            } else if (!huge) {
                QImage image(size, QImage::Format_RGB32);
                image.fill(c);
                EXPECT_TRUE(image.save(path, shots[i].jpeg ? "JPG" : "PNG"));
            } else {
                EXPECT_TRUE(writeBlankPng(path, size.width(), size.height(), true));
            }
            if (shots[i].damaged) EXPECT_TRUE(QFile::resize(path, QFileInfo(path).size() / 2));
            files.push_back(path);
            lines += store.encodeRec(
                {{QStringLiteral("filename"), name},
                 {QStringLiteral("ts"), QString::number(1705451280 + int(i) * 60)},
                 {QStringLiteral("ocr"), shots[i].text},
                 {QStringLiteral("colors"), c.name().toUpper()},
                 {QStringLiteral("basecolor"), c.name().toUpper()},
                 {QStringLiteral("width"), QString::number(size.width())},
                 {QStringLiteral("height"), QString::number(size.height())},
                 {QStringLiteral("bytes"),
                  QString::number(shots[i].bytes >= 0 ? shots[i].bytes : QFileInfo(path).size())}});
        }
        store.write(lines, false);
        if (systemNotices) {
            notices = std::make_unique<NoticeDaemon>();
            EXPECT_TRUE(notices->ready());
        }
        const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        if (notices) qputenv("DBUS_SESSION_BUS_ADDRESS", notices->address.toUtf8());
        app = std::make_unique<EditorProcess>();
        if (notices) qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
        EXPECT_TRUE(app->ready()) << app->glimra->log.toStdString();
    }

    // Opens the popover through the app's link and waits until it shows the cells of `shown`.
    bool open(const std::vector<int>& shown) {
        app->hand(QStringLiteral("glimra://lib"));
        return waitFor(
            [&] {
                if (!popover()) return false;
                const QImage now = grab();
                for (int i : shown)
                    if (!cellIn(now, i)) return false;
                return true;
            },
            15000);
    }

    std::optional<EditorProcess::Window> popover() const {
        // Qt may add " — Glimra" to the title.
        for (const EditorProcess::Window& w : app->windows())
            if (w.name.startsWith(QLatin1String("Glimra Library"))) return w;
        return std::nullopt;
    }

    // The popover as the X server shows it; null when it is not shown.
    QImage grab() {
        const auto w = popover();
        return w ? app->grabber.grab(w->client) : QImage();
    }

    // Where shot i's cell is in a grab of the popover: the patch of its colour, or of its colour
    // under the selection's tint; none when neither is large.
    std::optional<QRect> cellIn(const QImage& shot, int i) const {
        if (shot.isNull()) return std::nullopt;
        for (const QColor& c : {shotColour(i), tinted(shotColour(i))}) {
            const QRect patch = EditorProcess::patchOf(shot, c, 4);
            if (patch.width() >= 20 && patch.height() >= 12) return patch;
        }
        return std::nullopt;
    }

    // The middle of shot i's cell on the screen.
    std::optional<QPoint> cell(int i) {
        const auto w = popover();
        const auto patch = cellIn(grab(), i);
        if (!w || !patch) return std::nullopt;
        return w->client.topLeft() + patch->center();
    }

    // The shots among the first `count` whose cells show the selection's tint.
    std::vector<int> selected(int count) {
        const QImage shot = grab();
        std::vector<int> out;
        for (int i = 0; i < count && !shot.isNull(); ++i) {
            const QRect patch = EditorProcess::patchOf(shot, tinted(shotColour(i)), 4);
            if (patch.width() >= 20 && patch.height() >= 12) out.push_back(i);
        }
        return out;
    }

    // A selected cell's picture shows through a fill of the accent colour at 15 %.
    static QColor tinted(const QColor& c) {
        const QColor accent = QApplication::palette().color(QPalette::Active, QPalette::Highlight);
        const auto mix = [](int over, int under) { return int(std::lround(over * 0.15 + under * 0.85)); };
        return QColor(mix(accent.red(), c.red()), mix(accent.green(), c.green()),
                      mix(accent.blue(), c.blue()));
    }

    // How many images the editor has opened so far.
    int opened() const { return int(app->glimra->log.count(QStringLiteral("NOTE: screenshot "))); }

    QString folder;
    std::vector<QString> files;
    std::unique_ptr<NoticeDaemon> notices;
    std::unique_ptr<EditorProcess> app;
};

// Pixels that differ between two pictures of one size; all of them when the sizes differ.
int differing(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return std::max(a.width() * a.height(), b.width() * b.height());
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) ++n;
    return n;
}

// What the clipboard holds as `type`, as another program reads it.
QByteArray clipboard(const QString& type) {
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", type, "-o"});
    if (!waitFor([&] { return xclip.state() == QProcess::NotRunning; }, 5000)) {
        xclip.kill();
        xclip.waitForFinished();
    }
    return xclip.readAllStandardOutput();
}

void setClipboardText(const QByteArray& text) {
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-i"});
    xclip.waitForStarted(3000);
    xclip.write(text);
    xclip.closeWriteChannel();
    xclip.waitForFinished(3000);
}

QStringList pointAt(QPoint p) {
    return {QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())};
}

} // namespace

// Two presses on one cell, at any pace a person clicks twice, open its shot in the editor and
// close the popover; the same pace over two cells only moves the selection. In a layout of
// thumbnails and in the file list.
TEST(LibraryApp, ADoubleClickAtAnyPaceOpensTheShot) {
    for (const QString layout : {QStringLiteral("medium"), QStringLiteral("list")}) {
        SCOPED_TRACE(layout.toStdString());
        LibraryApp lib({{}, {}, {}}, layout);
        ASSERT_TRUE(lib.app->ready());
        ASSERT_TRUE(
            lib.open(layout == QLatin1String("list") ? std::vector<int>{} : std::vector<int>{0, 1, 2}))
            << lib.app->windowList().toStdString();
        // Where the user sees the cells of the two newest shots, and a spot of each that shows
        // whether it is selected, with that spot's colour when it is not.
        struct Cell {
            QPoint at, probe;
            QColor base;
        };
        std::vector<Cell> cells;
        if (layout == QLatin1String("list")) {
            // File rows have no colour of their own: the keyboard selects them one by one, and
            // each shows where it is by its selection's tint.
            const auto w = lib.popover();
            ASSERT_TRUE(w);
            const QPoint empty =
                w->client.topLeft() + QPoint(w->client.width() / 2, w->client.height() * 2 / 3);
            const QImage before = lib.grab();
            const QColor ground = before.pixelColor(empty - w->client.topLeft());
            xdo(pointAt(empty) + QStringList{"click", "1"});
            for (int row = 0; row < 2; ++row) {
                xdo({"key", "Down"});
                QRect box;
                ASSERT_TRUE(waitFor([&] {
                    box = EditorProcess::patchOf(lib.grab(), LibraryApp::tinted(ground), 4);
                    return box.width() > 100 &&
                           (cells.empty() || box.top() > cells.back().at.y() - w->client.top());
                })) << row;
                cells.push_back({w->client.topLeft() + box.center(),
                                 w->client.topLeft() + QPoint(box.right() - 10, box.center().y()), ground});
            }
        } else {
            for (int shot : {2, 1}) {
                const auto at = lib.cell(shot);
                ASSERT_TRUE(at);
                cells.push_back({*at, *at, shotColour(shot)});
            }
        }
        const auto isSelected = [&](const Cell& c) {
            const auto w = lib.popover();
            const QImage now = lib.grab();
            return w && !now.isNull() &&
                   EditorProcess::near(now.pixelColor(c.probe - w->client.topLeft()),
                                       LibraryApp::tinted(c.base), 4);
        };
        const auto unselected = [&](const Cell& c) {
            const auto w = lib.popover();
            const QImage now = lib.grab();
            return w && !now.isNull() &&
                   EditorProcess::near(now.pixelColor(c.probe - w->client.topLeft()), c.base, 4);
        };

        // Opened again, the popover comes back where it was, and so do its cells.
        const QRect place = lib.popover()->client;
        for (int delay : {30, 150, 350}) {
            SCOPED_TRACE(delay);
            if (!lib.popover()) {
                ASSERT_TRUE(lib.open({}));
            }
            ASSERT_EQ(lib.popover()->client, place);
            spin(300);
            // Over two cells: the second is selected, nothing opens.
            const int before = lib.opened();
            xdo(pointAt(cells[0].at) + QStringList{"click", "1", "sleep", QString::number(delay / 1000.0)} +
                pointAt(cells[1].at) + QStringList{"click", "1"});
            EXPECT_TRUE(waitFor([&] { return isSelected(cells[1]) && unselected(cells[0]); }, 3000));
            spin(800);
            EXPECT_EQ(lib.opened(), before);
            EXPECT_TRUE(lib.popover().has_value());
            // On one cell: its shot opens and the popover goes.
            xdo(pointAt(cells[0].at) +
                QStringList{"click", "--repeat", "2", "--delay", QString::number(delay), "1"});
            EXPECT_TRUE(waitFor([&] { return lib.opened() == before + 1; }, 5000))
                << lib.app->glimra->log.toStdString();
            EXPECT_TRUE(waitFor([&] { return !lib.popover(); }, 3000));
            spin(600);
        }
    }
}

// The menu of a cell acts on the selection it opens with: a right click on a cell outside a
// selection of several adds the cell to it, on a cell inside keeps it, and with one other cell
// selected makes the clicked cell the only one. Its Delete moves exactly those to the Trash.
TEST(LibraryApp, TheCellMenuDeletesTheSelectionItOpensWith) {
    std::vector<Shot> shots(12);
    LibraryApp lib(shots, QStringLiteral("square80"));
    ASSERT_TRUE(lib.app->ready());
    std::vector<int> all;
    for (int i = 0; i < int(shots.size()); ++i)
        all.push_back(i);
    ASSERT_TRUE(lib.open(all)) << lib.app->windowList().toStdString();
    const QString trash = QDir(sandbox()).filePath(QStringLiteral("data/Trash/files"));
    const auto trashed = [&](int i) {
        return QFileInfo::exists(QDir(trash).filePath(QFileInfo(lib.files[size_t(i)]).fileName()));
    };

    const struct {
        std::vector<int> clicks; // a click, then Ctrl-clicks
        int menuOn;
        std::vector<int> deleted;
    } cases[] = {
        {{11, 10, 9}, 8, {8, 9, 10, 11}},
        {{7, 6, 5}, 6, {5, 6, 7}},
        {{4}, 2, {2}},
    };
    std::vector<int> gone;
    for (const auto& k : cases) {
        const int row = int(&k - cases);
        SCOPED_TRACE(row);
        for (size_t n = 0; n < k.clicks.size(); ++n) {
            const auto at = lib.cell(k.clicks[n]);
            ASSERT_TRUE(at);
            if (n == 0)
                xdo(pointAt(*at) + QStringList{"click", "1"});
            else
                xdo(pointAt(*at) + QStringList{"keydown", "ctrl", "click", "1", "keyup", "ctrl"});
            spin(150);
        }
        std::vector<int> chosen = k.clicks;
        std::sort(chosen.begin(), chosen.end());
        ASSERT_TRUE(waitFor([&] { return lib.selected(int(shots.size())) == chosen; }));
        const auto at = lib.cell(k.menuOn);
        ASSERT_TRUE(at);
        const QStringList before = lib.app->windowList().split(QLatin1Char('\n'));
        xdo(pointAt(*at) + QStringList{"click", "3"});
        // The menu is a window of its own; its last item is Delete.
        ASSERT_TRUE(waitFor([&] {
            return lib.app->windowList().split(QLatin1Char('\n')).size() > before.size();
        })) << lib.app->windowList().toStdString();
        spin(200);
        xdo({"key", "Up", "Return"});
        gone.insert(gone.end(), k.deleted.begin(), k.deleted.end());
        // Each case's files are gone when it ends; the Trash then holds them and no others.
        const auto inTrash = [&] {
            std::vector<int> out;
            for (int i = 0; i < int(shots.size()); ++i)
                if (trashed(i)) out.push_back(i);
            return out;
        };
        std::vector<int> expected = gone;
        std::sort(expected.begin(), expected.end());
        EXPECT_TRUE(waitFor([&] { return inTrash().size() >= expected.size(); }));
        spin(300);
        ASSERT_EQ(inTrash(), expected) << "menu on " << k.menuOn;
        for (int i = 0; i < int(shots.size()); ++i) {
            const bool deleted = std::find(gone.begin(), gone.end(), i) != gone.end();
            EXPECT_EQ(QFileInfo::exists(lib.files[size_t(i)]), !deleted) << i;
            EXPECT_EQ(trashed(i), deleted) << i;
        }
    }
}

// Deleting the one shot a search found leaves the popover as a search that finds nothing: no
// selection, no status line, and Return has nothing to act on.
TEST(LibraryApp, DeletingTheOnlyFoundShotLeavesNothingSelected) {
    LibraryApp lib(
        {{QStringLiteral("zebra crossing")}, {QStringLiteral("invoice 42")}, {QStringLiteral("invoice 43")}},
        QStringLiteral("medium"), true);
    ASSERT_TRUE(lib.app->ready());
    ASSERT_TRUE(lib.open({0, 1, 2})) << lib.app->windowList().toStdString();
    const auto w = lib.popover();
    ASSERT_TRUE(w);
    // Below the search field, which holds different words in the two states compared.
    const QRect below(0, w->client.height() / 4, w->client.width(), w->client.height() * 3 / 4);
    const auto noCells = [&](const QImage& now) {
        for (int i = 0; i < 3; ++i)
            if (lib.cellIn(now, i)) return false;
        return !now.isNull();
    };
    // The popover once it shows no cells and stays the same.
    const auto settled = [&](QImage& shown) {
        QImage last;
        return waitFor(
            [&] {
                last = shown;
                shown = lib.grab();
                return noCells(shown) && shown == last;
            },
            5000);
    };
    // A click on the empty part of the gallery gives the popover the keyboard; typing goes to
    // the search field.
    xdo(pointAt(w->client.topLeft() + QPoint(w->client.width() / 2, w->client.height() * 3 / 4)) +
        QStringList{"click", "1"});
    xdo({"type", "--delay", "60", "nomatch"});
    QImage nothingFound;
    ASSERT_TRUE(settled(nothingFound));

    xdo({"key", "ctrl+a"});
    xdo({"type", "--delay", "60", "zebra"});
    ASSERT_TRUE(waitFor([&] {
        const QImage now = lib.grab();
        return lib.cellIn(now, 0) && !lib.cellIn(now, 1) && !lib.cellIn(now, 2);
    }));
    xdo({"key", "Down"});
    ASSERT_TRUE(waitFor([&] { return lib.selected(3) == std::vector<int>{0}; }));
    xdo({"key", "ctrl+BackSpace"});
    const QString trashed =
        QDir(sandbox()).filePath(QStringLiteral("data/Trash/files/") + QFileInfo(lib.files[0]).fileName());
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(trashed); }));
    QImage afterDelete;
    ASSERT_TRUE(settled(afterDelete));
    EXPECT_EQ(differing(afterDelete.copy(below), nothingFound.copy(below)), 0)
        << "pixels that differ from those of a search without results";

    const int opened = lib.opened();
    xdo({"key", "Return"});
    spin(1500);
    EXPECT_FALSE(lib.notices->history().contains(QStringLiteral("File doesn't exist")))
        << lib.notices->history().toStdString();
    EXPECT_EQ(lib.opened(), opened);
    EXPECT_TRUE(lib.popover().has_value());
    // The popover still has the keyboard: Escape closes it.
    xdo({"key", "Escape"});
    EXPECT_TRUE(waitFor([&] { return !lib.popover(); }));
}

// "Copy as Image" says it copied only when the clipboard took the image. A shot past the
// editor's pixel budget goes there as its file's own bytes, without being decoded; a file whose
// pixels can't be read leaves the clipboard as it was and says so.
TEST(LibraryApp, CopyAsImageSaysCopiedOnlyWhenItCopied) {
    Shot damaged;
    damaged.damaged = true;
    Shot huge;
    huge.size = QSize(15000, 15000);
    Shot hugeJpeg = huge;
    hugeJpeg.jpeg = true;
    LibraryApp lib({damaged, hugeJpeg, huge}, QStringLiteral("medium"), true);
    ASSERT_TRUE(lib.app->ready());
    const auto bytesOf = [&](int shot) {
        QFile f(lib.files[size_t(shot)]);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray hugeBytes = bytesOf(2), jpegBytes = bytesOf(1);
    ASSERT_TRUE(hugeBytes.startsWith("\x89PNG"));
    ASSERT_TRUE(jpegBytes.startsWith("\xff\xd8"));
    setClipboardText("what the user copied before");
    const auto copiedNotices = [&] {
        int n = 0;
        for (const auto& notice : lib.notices->notices())
            if (notice.first == QLatin1String("Copied to the clipboard")) ++n;
        return n;
    };

    const struct {
        int item; // in the gallery, newest first
        QByteArray clipboard, type;
        int copied;          // "Copied to the clipboard" notices so far
        const char* warning; // the notice of a copy that failed, or none
    } cases[] = {
        {0, hugeBytes, "image/png", 1, nullptr},
        {2, hugeBytes, "image/png", 1, "Can't copy image"},
        {1, jpegBytes, "image/jpeg", 2, nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.item);
        ASSERT_TRUE(lib.open({})) << lib.app->windowList().toStdString();
        const auto w = lib.popover();
        ASSERT_TRUE(w);
        // A click below the cells gives the popover the keyboard, which picks the cell: the huge
        // shots' thumbnails do not show their colours.
        xdo(pointAt(w->client.topLeft() + QPoint(w->client.width() / 2, w->client.height() - 70)) +
            QStringList{"click", "1"});
        xdo({"key", "Down"});
        for (int i = 0; i < k.item; ++i)
            xdo({"key", "Right"});
        spin(300);
        xdo({"key", "ctrl+c"});
        EXPECT_TRUE(waitFor([&] { return !lib.popover(); }));
        if (k.warning)
            EXPECT_TRUE(lib.notices->shown(QLatin1String(k.warning))) << lib.notices->history().toStdString();
        EXPECT_TRUE(waitFor([&] { return clipboard(QLatin1String(k.type)) == k.clipboard; }, 10000))
            << clipboard(QStringLiteral("TARGETS")).toStdString();
        EXPECT_TRUE(waitFor([&] { return copiedNotices() >= k.copied; }));
        spin(1000);
        EXPECT_EQ(copiedNotices(), k.copied) << lib.notices->history().toStdString();
    }
}

// The status line of one selected shot, with its date and size, stays on one line of the small
// popover, whole; while the library indexes, the layout pop-up keeps its own size at the row's end.
TEST(LibraryApp, TheStatusLineFitsOneLineAndThePopUpKeepsItsSize) {
    Shot shot;
    shot.bytes = 987654;
    LibraryApp lib({shot});
    ASSERT_TRUE(lib.app->ready());
    ASSERT_TRUE(lib.open({0})) << lib.app->windowList().toStdString();
    const auto w = lib.popover();
    ASSERT_TRUE(w);
    const QRect client = w->client;
    // The status row: the bottom of the popover, below the gallery's one cell.
    const QRect row(0, client.height() - 34, client.width(), 32);
    const auto inkBandsIn = [&](const QImage& shot, const QRect& area) {
        QList<std::pair<int, int>> bands;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            bool ink = false;
            for (int x = area.left(); x <= area.right() && !ink; ++x)
                ink = shot.pixelColor(x, y).lightness() < 120;
            if (!ink) continue;
            if (!bands.isEmpty() && bands.last().second == y - 1)
                bands.last().second = y;
            else
                bands.append({y, y});
        }
        return bands;
    };

    xdo(pointAt(client.topLeft() + QPoint(client.width() / 2, client.height() / 2)) +
        QStringList{"click", "1"});
    xdo({"key", "Down"});
    ASSERT_TRUE(waitFor([&] { return lib.selected(1) == std::vector<int>{0}; }));
    spin(300);
    const QImage selected = lib.grab();
    // Where a second line would start: the left of the row holds one line of text.
    const auto lines = inkBandsIn(selected, QRect(row.left() + 2, row.top(), 60, row.height()));
    EXPECT_EQ(lines.size(), 1) << "lines of text in the status row";
    // All of it, up to the size at its end, as another program reads it.
    QImage part = selected.copy(row).convertToFormat(QImage::Format_Grayscale8);
    part = part.scaled(part.size() * 3, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QString read;
    if (const auto found = TextRecognizer::recognize(part, QStringLiteral("eng")))
        for (const RecognizedLine& line : *found)
            read += line.text + QLatin1Char('\n');
    EXPECT_TRUE(read.contains(QStringLiteral("Jan 17, 2024")) && read.contains(QStringLiteral("964kb")))
        << read.toStdString();

    // Screenshots new to the library, with text to recognise: indexing them takes a while.
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(
            textImage({QStringLiteral("Quarterly report %1").arg(i), QStringLiteral("Revenue and costs")},
                      900)
                .save(QDir(lib.folder)
                          .filePath(QStringLiteral("SCR-20240201-%1.png").arg(i, 4, 10, QLatin1Char('0')))));
    // Indexing: the gallery and the status text make way for the progress; the pop-up stays.
    QImage indexing;
    ASSERT_TRUE(waitFor(
        [&] {
            xdo({"key", "ctrl+r"});
            return waitFor(
                [&] {
                    indexing = lib.grab();
                    return !indexing.isNull() && !lib.cellIn(indexing, 0);
                },
                1000);
        },
        10000));
    // Right of the status text: from the middle of the first stretch of the row without ink, past
    // the text's faint edge.
    int textEnd = 40;
    while (textEnd < row.right() - 40 &&
           !inkBandsIn(selected, QRect(textEnd, row.top(), 12, row.height())).isEmpty())
        ++textEnd;
    const QRect rightEnd(textEnd + 6, row.top(), row.right() - textEnd - 6, row.height());
    EXPECT_EQ(differing(indexing.copy(rightEnd), selected.copy(rightEnd)), 0)
        << "pixels of the pop-up and the size button that moved";
    EXPECT_TRUE(
        inkBandsIn(indexing, QRect(row.left() + 2, row.top(), row.width() / 2, row.height())).isEmpty())
        << "something is drawn in the left half of the status row";
}
