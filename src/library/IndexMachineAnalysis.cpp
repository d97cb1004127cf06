/*
 * Reads one image file and fills a library record with its size, text, domains and colours.
 * indexFile starts a new record and reindexFile a copy of a stored one; both pass it to
 * analyzeFile, which moves to a worker thread, decodes the file whole, scaled or row by row, and
 * hands the result to lib.add. Text recognition has a worker of its own, which shares a page's
 * bands out to a thread pool. The two workers must stay apart: the analysis waits for recognition
 * and would otherwise wait for a job queued behind itself.
 */
#include "library/IndexMachine.h"

#include "core/ColorMagic.h"
#include "core/Ocr.h"
#include "core/Settings.h"
#include "core/Stopwatch.h"
#include "core/Telemetry.h"
#include "library/ScreenLib.h"
#include "platform/BoxShrinker.h"
#include "platform/ImageLoader.h"
#include "platform/PlainFile.h"
#include "platform/PngRowReader.h"
#include "platform/TextRecognizer.h"
#include "platform/ThreadPriority.h"

#include <QFileInfo>
#include <QImageReader>
#include <QLocale>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThreadPool>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <latch>
#include <thread>

namespace glimra {

namespace {

const QString analyzeFunction = QStringLiteral("analyzeFile(_:rec:forced:)");

// One long-lived thread for the library's text recognition, so that a wait can give up after
// its time limit while the recogniser keeps its engines warm between files.
class OcrWorker {
public:
    OcrWorker() : thread([this] { run(); }) {}
    ~OcrWorker() {
        {
            std::scoped_lock guard(lock);
            stop = true;
        }
        wake.notify_all();
        thread.join();
    }
    void post(std::function<void()> job) {
        {
            std::scoped_lock guard(lock);
            jobs.push_back(std::move(job));
        }
        wake.notify_one();
    }

private:
    void run() {
        // Indexing is background work: it takes what the user's own work leaves.
        ThreadPriority::lowerCurrentThread();
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock guard(lock);
                wake.wait(guard, [this] { return stop || !jobs.empty(); });
                // Stopping goes before the queue: jobs still waiting are dropped, and the
                // destructor waits only for the one in hand.
                if (stop) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            // Runs without the lock, so that post can add jobs meanwhile.
            job();
        }
    }
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stop = false;
    // Declared last because members are built in order of declaration: the thread starts at once
    // and uses the lock, the queue and the flag above.
    std::thread thread;
};

OcrWorker& ocrWorker() {
    static OcrWorker worker;
    return worker;
}

// Decoding and measuring files, one at a time, beside the callers that wait for it.
OcrWorker& analysisWorker() {
    static OcrWorker worker;
    return worker;
}
thread_local bool onAnalysisWorker = false;

// The library's own readers for the bands of a page: at most half the cores, at low priority,
// so that the recognition the user asks for keeps the recogniser's readers to itself.
QThreadPool& bandReaders() {
    // Never deleted, so no static destructor waits for the pool's threads at exit.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(ThreadPriority::backgroundThreads());
        return p;
    }();
    return *pool;
}

// Runs `job` on `worker` and waits for it.
void runOn(OcrWorker& worker, const std::function<void()>& job) {
    std::mutex lock;
    std::condition_variable ready;
    bool done = false;
    // The job may hold references to the caller's locals, since the caller stays here until it is
    // done. Calling this from the worker's own thread would wait forever.
    worker.post([&] {
        job();
        // Held through the notification, so the waiting caller cannot return and destroy the
        // condition variable while it is still being used.
        std::scoped_lock guard(lock);
        done = true;
        ready.notify_all();
    });
    std::unique_lock guard(lock);
    ready.wait(guard, [&] { return done; });
}

// The shortest text that reads back as the same number, always with a fractional part.
QString dprText(const QString& value) {
    bool ok = false;
    double d = value.trimmed().toDouble(&ok);
    // Text that is no finite number counts as 0 and gives "0.0". "2" gives "2.0", "1.5" stays as
    // it is, and a number written with an exponent gets nothing added.
    if (!ok || !std::isfinite(d)) d = 0.0;
    QString text = QString::number(d, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) text += QStringLiteral(".0");
    return text;
}

} // namespace

void IndexMachine::indexFile(const QString& url, const QMap<QString, QString>& dict) {
    if (!lib.settings.getBool(QStringLiteral("libEnabled"), false)) return;
    if (!lib.loaded) {
        Telemetry::shared().oops(QStringLiteral("indexFile(_:dict:)"),
                                 QStringLiteral("!!! scaning before load complete, not cool"));
        return;
    }
    auto rec = std::make_shared<GrabData>();
    // Only these keys are taken over; a key the capture did not supply gets no entry and so reads
    // as "".
    for (const char* key : {"app", "window", "dpr", "mode", "labels", "objects"}) {
        const QString k = QLatin1String(key);
        if (!dict.contains(k)) continue;
        rec->content.insert(k, k == QLatin1String("dpr") ? dprText(dict.value(k)) : dict.value(k));
    }
    // A timestamp from the capture goes before the file name, even one that is no number and so
    // parses to 0. Queued files come with an empty dict and take the date from their name.
    const qint64 ts = dict.contains(QStringLiteral("timestamp"))
                          ? GrabData::parseInt(dict.value(QStringLiteral("timestamp")))
                          : dateFromFileName(url);
    rec->setTs(ts);
    analyzeFile(url, rec, false);
}

void IndexMachine::reindexFile(const QString& url) {
    if (!lib.settings.getBool(QStringLiteral("libEnabled"), false)) return;
    const QString function = QStringLiteral("reindexFile(_:)");
    if (!lib.loaded) {
        Telemetry::shared().oops(function, QStringLiteral("!!! reindexing before load complete, not cool"));
        return;
    }
    std::shared_ptr<GrabData> copy;
    {
        std::scoped_lock guard(lib.recLock);
        const auto record = lib.recordForFilename(QFileInfo(url).fileName());
        if (!record) {
            Telemetry::shared().oops(function, QStringLiteral("Reindexing file without a record"));
            return;
        }
        const auto own = record->fileURL();
        if (!own || *own != QFileInfo(url).absoluteFilePath()) {
            Telemetry::shared().oops(
                function, QStringLiteral("Reindexing file, url doesn't match (different folder?)"));
            return;
        }
        // The analysis works on a copy; the library merges it back under its lock, so the
        // gallery never reads a record while it is being written.
        copy = std::make_shared<GrabData>(record->content);
    }
    // Called after the lock is released, since decoding and recognition can take long. `true`
    // makes text and colours be worked out again although the copy already holds them.
    analyzeFile(url, copy, true);
}

std::optional<IndexMachine::Looked> IndexMachine::lookAtLargePng(QIODevice& file, QSize size, bool wantText) {
    const int w = size.width(), h = size.height();
    // Brings the longer side down to lookSide and never enlarges: 10000 by 5000 gives a factor of
    // 0.2048 and a copy of 2048 by 1024.
    const double f = std::min(1.0, double(lookSide) / double(std::max(w, h)));
    const int lw = std::max(1, int(std::lround(w * f))), lh = std::max(1, int(std::lround(h * f)));
    Looked out;
    out.size = size;
    BoxShrinker look(w, h, QSize(lw, lh));

    // Text bands of some bandRows rows (at most twice that), grey, cut in rows without ink.
    constexpr int bandRows = 512;
    QImage band;
    int bandTop = 0, bandUsed = 0;
    bool bandInked = false;
    QStringList texts;
    bool stopped = false;
    const auto readBand = [&] {
        // A band without ink is skipped, which saves a recognition run on empty areas.
        if (bandUsed > 0 && bandInked) {
            // The filled rows are copied because the buffer is used again for the next band. "~"
            // means that nothing was read and is kept out of the joined text.
            const QString text = ocrSync(band.copy(0, 0, w, bandUsed));
            if (TextRecognizer::stopping()) stopped = true;
            if (text != QLatin1String("~")) texts.append(text);
        }
        bandTop += bandUsed;
        bandUsed = 0;
        bandInked = false;
    };
    if (wantText) band = QImage(w, bandRows * 2, QImage::Format_Grayscale8);

    QString error;
    const bool read = PngRowReader::readRows(
        file,
        [&](int y, const unsigned char* rgba) {
            // Quitting does not wait for the rest of a huge file.
            if (TextRecognizer::stopping()) return false;
            look.addRow(y, rgba);
            if (!wantText || stopped) return true;
            uchar* grey = band.scanLine(bandUsed);
            bool blank = true;
            for (int x = 0; x < w; ++x) {
                const unsigned char* p = rgba + 4 * x;
                // Over white, as the whole image would be flattened for recognition.
                const int a = p[3];
                // A fully transparent pixel becomes 255, white, whatever its colour; black at
                // alpha 128 becomes 127.
                const int r = (p[0] * a + 255 * (255 - a)) / 255, g = (p[1] * a + 255 * (255 - a)) / 255,
                          b = (p[2] * a + 255 * (255 - a)) / 255;
                // The weights 11, 16 and 5 add up to 32, so white stays 255 and the value always
                // fits a byte.
                grey[x] = uchar((r * 11 + g * 16 + b * 5) / 32);
                // Blank means even, not white: each pixel lies within 24 grey levels of the row's
                // first one. An even row of 30 is blank too, while a 200 in it counts as ink.
                if (std::abs(int(grey[x]) - int(grey[0])) > 24) blank = false;
            }
            bandInked = bandInked || !blank;
            ++bandUsed;
            // From row 512 on the band ends at the first blank row, so that no line of text is cut
            // in two. If none comes, it ends when the buffer is full at 1024 rows.
            if ((bandUsed >= bandRows && blank) || bandUsed == band.height()) readBand();
            return true;
        },
        &error);
    if (!read) {
        Telemetry::shared().oops(analyzeFunction, QStringLiteral("Image Reading Error ") + error);
        return std::nullopt;
    }
    // `look` is still null here, which analyzeFile takes as the sign to leave without storing
    // anything.
    if (TextRecognizer::stopping()) return out;
    out.look = look.finish();
    if (wantText) {
        // The rows after the last cut have not been read yet.
        readBand();
        // A reading cut short by quitting is no answer: the text stays unread for the next scan.
        if (!stopped) out.ocr = texts.isEmpty() ? QStringLiteral("~") : texts.join(QLatin1Char('\n'));
    }
    return out;
}

void IndexMachine::analyzeFile(const QString& url, const std::shared_ptr<GrabData>& rec, bool forced) {
    // The first call posts itself to the worker and waits. The flag is thread-local and raised
    // only on the worker, so the second call goes past this block, and files are analysed one at a
    // time whichever threads ask.
    if (!onAnalysisWorker) {
        runOn(analysisWorker(), [&] {
            onAnalysisWorker = true;
            analyzeFile(url, rec, forced);
            onAnalysisWorker = false;
        });
        return;
    }
    // Opened without waiting: a FIFO or a device named like a screenshot is refused, not read.
    PlainFile::Options plain;
    plain.followLinks = true;
    const PlainFile::Opened opened = PlainFile::openForReading(url, plain);
    // `forced` asks for the text again even if the record has one, but the libAllowOCR setting can
    // refuse both cases.
    const bool wantText = (rec->text(QStringLiteral("ocr")).isEmpty() || forced) &&
                          lib.settings.getBool(QStringLiteral("libAllowOCR"), true);
    // A random seven-digit number in the timer names keeps the timings of different files apart.
    const QString n = QString::number(QRandomGenerator::global()->bounded(1000000, 10000000));
    QImage bitmap;
    QSize size;
    std::optional<QString> largeText;
    bool large = false;
    if (opened.file) {
        // Looked at before the reader takes the file.
        const auto png = PngRowReader::header(*opened.file);
        QImageReader reader(opened.file.get());
        // The picture is taken as stored, without applying a rotation noted in the file, so that
        // it matches the size read next.
        reader.setAutoTransform(false);
        size = reader.size();
        // Widened before multiplying: 60000 by 60000 is 3600000000, more than an int holds.
        const qint64 pixels = size.isValid() ? qint64(size.width()) * size.height() : 0;
        // This branch leaves `bitmap` null, so the check after decoding records the file as
        // unreadable.
        if (size.isValid() && (size.width() > ImageLoader::maxSide || size.height() > ImageLoader::maxSide)) {
            // Past the sides the editor opens: not analysed, and not offered again.
        } else if (pixels > wholeDecodePixels && png && !png->interlaced && opened.file->seek(0)) {
            // Only PNGs that are not interlaced come here, because their rows arrive complete from
            // top to bottom. The seek in the condition rewinds the file after the header and size
            // were read; if it fails, the scaled decoding below is used.
            large = true;
            timerStart(QStringLiteral("OCR ") + n);
            const auto looked = lookAtLargePng(*opened.file, size, wantText);
            timerEnd(QStringLiteral("OCR ") + n);
            // Cut short by quitting: nothing to store, and the file stays to be read again.
            if (looked && looked->look.isNull()) return;
            // When reading the rows failed, `bitmap` stays null and the file is remembered as
            // unreadable below.
            if (looked) {
                bitmap = looked->look.convertToFormat(QImage::Format_ARGB32_Premultiplied);
                largeText = looked->ocr;
            }
        } else {
            if (pixels > wholeDecodePixels) {
                // Decoded at a size that fits (JPEG readers scale while decoding); the text is read
                // from that.
                const double f = std::sqrt(double(wholeDecodePixels) / double(pixels));
                reader.setScaledSize(
                    QSize(std::max(1, int(size.width() * f)), std::max(1, int(size.height() * f))));
            }
            const QImage image = reader.read();
            if (!image.isNull()) {
                bitmap = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
                if (bitmap.isNull()) {
                    rememberUnreadable(url);
                    Telemetry::shared().oops(analyzeFunction, QStringLiteral("Image Source Reading Error"));
                    return;
                }
                // Needed for formats that do not tell their size before decoding. Otherwise `size`
                // keeps the file's own measure even when the picture was decoded smaller.
                if (!size.isValid()) size = image.size();
            }
        }
    }
    // Files that could not be opened, are too large or did not decode all meet here, and the
    // record is not added.
    if (bitmap.isNull()) {
        rememberUnreadable(url);
        Telemetry::shared().oops(analyzeFunction, QStringLiteral("Image Reading Error"));
        return;
    }
    forgetUnreadable(url);
    const QFileInfo info(url);
    if (!info.exists())
        Telemetry::shared().oops(analyzeFunction, QStringLiteral("Can't get filesie"));
    else
        rec->content.insert(QStringLiteral("bytes"), QString::number(info.size()));

    rec->content.insert(QStringLiteral("filename"), info.fileName());
    // These are the file's dimensions, not those of the reduced picture the colours come from.
    rec->content.insert(QStringLiteral("width"), QString::number(size.width()));
    rec->content.insert(QStringLiteral("height"), QString::number(size.height()));

    // Here `bitmap` is only the small copy, too coarse for reading, so the text gathered from the
    // bands is used. Without one the record's text is left as it was.
    if (wantText && large) {
        if (largeText) {
            rec->content.insert(QStringLiteral("ocr"), *largeText);
            rec->content.insert(QStringLiteral("domains"), getDomains(*largeText));
        }
    } else if (wantText) {
        timerStart(QStringLiteral("OCR ") + n);
        const QString text = ocrSync(bitmap);
        // A reading cut short by quitting is no answer: the text stays unread for the next scan.
        if (!TextRecognizer::stopping()) {
            rec->content.insert(QStringLiteral("ocr"), text);
            rec->content.insert(QStringLiteral("domains"), getDomains(text));
        }
        timerEnd(QStringLiteral("OCR ") + n);
    }
    // Colours already in the record are kept unless a new analysis is forced; the average colour
    // below is worked out each time.
    if (rec->colors().isEmpty() || forced) {
        timerStart(QStringLiteral("Colors ") + n);
        rec->content.insert(QStringLiteral("colors"), getColors(bitmap).join(QLatin1Char(',')));
        timerEnd(QStringLiteral("Colors ") + n);
    }
    timerStart(QStringLiteral("Avg Color ") + n);
    const QColor average = getAvgColor(bitmap);
    if (!average.isValid())
        Telemetry::shared().oops(QStringLiteral("cg2hex(_:)"), QStringLiteral("Defective Color"));
    rec->content.insert(QStringLiteral("basecolor"), ColorMagic::cg2hex(average));
    timerEnd(QStringLiteral("Avg Color ") + n);

    // The gallery object is built from the file name, size and base colour in the map, so this
    // comes after they are set, and before the library gets the record.
    rec->updateLibObject();
    lib.add(rec);
}

void IndexMachine::ocr(const QImage& image, const std::function<void(const QString&)>& onReady) {
    // Pictures under 4 pixels on a side are answered with no text and never reach the recogniser.
    if (image.width() < 4 || image.height() < 4) {
        onReady(QString());
        return;
    }
    const OcrPrepared prep = Ocr::prepare(image);
    const QString languages = Ocr::tesseractLanguages(Settings::shared().primaryOCRLang());
    // The page's bands on the library's own readers, each with a blank border as the page had.
    const std::vector<QRect> bands =
        prep.bands.size() <= 1 ? std::vector<QRect>{prep.image.rect()} : prep.bands;
    constexpr int pad = 16;
    struct Band {
        std::optional<std::vector<RecognizedLine>> lines;
        QString error;
    };
    // Sized in advance, with each job writing only its own element, so the jobs need no lock. The
    // latch below makes the results visible to this thread.
    std::vector<Band> read(bands.size());
    std::latch left(std::ptrdiff_t(bands.size()));
    for (size_t i = 0; i < bands.size(); ++i) {
        bandReaders().start([&, i] {
            // A thread-local initialiser runs once per pool thread, so the priority is lowered at
            // the first band a thread reads and not again for later ones.
            thread_local const bool lowered = (ThreadPriority::lowerCurrentThread(), true);
            (void)lowered;
            const QRect band = bands[i].intersected(prep.image.rect());
            if (bands.size() == 1) {
                read[i].lines = TextRecognizer::recognize(prep.image, languages, &read[i].error);
            } else {
                QImage framed(band.width() + 2 * pad, band.height() + 2 * pad, QImage::Format_Grayscale8);
                framed.fill(255);
                QPainter painter(&framed);
                painter.drawImage(QPoint(pad, pad), prep.image, band);
                painter.end();
                read[i].lines = TextRecognizer::recognize(framed, languages, &read[i].error);
                // Moves the boxes from the framed band back to the page: in a band starting at (0,
                // 500), a box at (16, 16) goes to (0, 500).
                if (read[i].lines)
                    for (RecognizedLine& line : *read[i].lines)
                        line.box.translate(band.topLeft() - QPoint(pad, pad));
            }
            // Must be the job's last step: once the count reaches zero, the waiting function goes
            // on and its locals, which the jobs use by reference, may end.
            left.count_down();
        });
    }
    left.wait();
    std::vector<RecognizedLine> lines;
    // Results are joined in the order of the bands, not in the order they finished. One failed
    // band makes the whole answer empty, so a text with a gap is not passed off as complete.
    for (const Band& band : read) {
        if (!band.lines) {
            Telemetry::shared().oops(
                QStringLiteral("ocr(cgImage:onReady:)"),
                QStringLiteral("Unable to perform the OCR requests: %1.").arg(band.error));
            onReady(QString());
            return;
        }
        lines.insert(lines.end(), band.lines->begin(), band.lines->end());
    }
    // Text under some 11 pixels is left out: at that size it is mostly icons and noise.
    constexpr double minTextHeight = 11.0;
    QStringList texts;
    for (const TextLine& line : Ocr::placeLines(prep, lines, minTextHeight))
        texts.append(line.text);
    onReady(texts.join(QLatin1Char('\n')));
}

QString IndexMachine::ocrSync(const QImage& image) {
    struct Box {
        std::mutex lock;
        std::condition_variable ready;
        bool done = false;
        QString text;
    };
    // Shared with the job because the caller may give up first: a recognition that ends after the
    // time limit still needs somewhere to write. The image is captured by value for the same
    // reason.
    auto box = std::make_shared<Box>();
    ocrWorker().post([box, image] {
        ocr(image, [&box](const QString& text) {
            std::scoped_lock guard(box->lock);
            box->text = text;
            box->done = true;
            box->ready.notify_all();
        });
    });
    QString text;
    {
        std::unique_lock guard(box->lock);
        // The limit also covers the time the job waits behind earlier ones on the worker. A result
        // that comes later is dropped.
        box->ready.wait_for(guard, std::chrono::seconds(ocrTimeoutSeconds), [&box] { return box->done; });
        if (box->done) text = box->text;
    }
    // An empty text in a record means not read yet and would bring the file back at the next scan,
    // so "~" marks a finished attempt.
    return text.isEmpty() ? QStringLiteral("~") : text;
}

QString IndexMachine::getDomains(const QString& text) {
    static const QRegularExpression link(
        QStringLiteral(
            "\\b(https?://"
            ")?[-a-zA-Z0-9\\._]{2,256}\\.(com|net|ru|org|info|in|ir|uk|au|de|ua|ca|tr|co|jp|vn|cn|"
            "gr|fr|tk|tw|id|br|io|xyz|it|nl|pl|za|us|eu|mx|ch|biz|me|il|es|by|nz|kr|cz|ro|cf|ar|my|tv|kz|cl|"
            "pk|"
            "th|se|sg|cc|be|rs|ga|ma|hu|ae|su|dk|hk|at|ml|ng|np|no|app|pe|ph|ie|lk|gq|edu|fi|ai|sa|pw|bd|sk|"
            "ke|"
            "pt|az|mk|ge|tn|lt|dev|to|gov|md|lv|uz|hr|mn|am|ws|mobi|ee|bg|la|ec|blog|cloud|si|uy|nu|ba|icu|"
            "im|"
            "do|bz|kg|is|al|ug|cm|mu|one|so|sh|tj|gg|ac|eg|fm|ms|cx|sc|ve|dz|sx|vc|qa|nf|py|ki|ps|gt|ly|bo|"
            "art|"
            "tz|zw|jo|cr|ltd|nyc|lu|cy|ci|af|li|kh|pa|om|re|kw)(/([-a-zA-Z0-9()@:%_\\+.~#?&//=]*))?\\b"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression host(QStringLiteral("\\b[-a-zA-Z0-9\\._]{2,256}\\.[a-zA-Z]{2,6}\\b"),
                                         QRegularExpression::CaseInsensitiveOption);
    QString out;
    // Works in two steps: `link` finds whole links by their endings, path included, and `host`
    // then takes the first host name in each. Since the host stands before the path, a file name
    // with a dot in the path is not mistaken for it.
    auto links = link.globalMatch(text);
    while (links.hasNext()) {
        const QString part = links.next().captured(0);
        const auto first = host.match(part);
        if (!first.hasMatch()) continue;
        out += QLatin1Char('\n') + first.captured(0).toLower().remove(QStringLiteral("www."));
    }
    return out.trimmed();
}

QStringList IndexMachine::getColors(const QImage& image) {
    QStringList hex;
    for (const QColor& c : ColorMagic::dominantColors(image, 8, 400))
        hex.append(ColorMagic::cg2hex(c));
    // The list must not be empty: a record without colours counts as incomplete, and scanBody
    // would queue its file at every scan.
    if (hex.isEmpty()) hex.append(QStringLiteral("#000000"));
    return hex;
}

QColor IndexMachine::getAvgColor(const QImage& image) {
    const QString function = QStringLiteral("getAvgColor(_:)");
    // Shrinking the picture to a single pixel leaves the averaging to the scaler.
    const auto pixel = ColorMagic::resizeImage(image, 1, 1);
    if (!pixel) {
        Telemetry::shared().oops(function, QStringLiteral("Error Resizing Image"));
        return QColor();
    }
    const uchar* bytes = pixel->constBits();
    if (!bytes) {
        Telemetry::shared().oops(function, QStringLiteral("Error Getting Image Data Pointer"));
        return QColor();
    }
    // The first three bytes are used as red, green and blue and mapped from 0–255 to 0–1, so 51
    // becomes 0.2. The result is always opaque.
    return QColor::fromRgbF(bytes[0] / 255.0f, bytes[1] / 255.0f, bytes[2] / 255.0f, 1.0f);
}

} // namespace glimra
