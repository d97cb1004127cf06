#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace glimra {

// One line of recognised text; `box` is in pixels of the image given, origin top-left.
struct RecognizedLine {
    QString text;
    QRect box;
    float confidence = 0; // 0-100
};

// Text recognition over Tesseract 5 (LSTM engine). Started engines are shared by the threads that
// read, because starting one costs several hundred milliseconds; after a minute without reading all
// but one are ended, because each holds some 27 MB.
class TextRecognizer {
public:
    // `languages`: traineddata names joined by "+", such as "fra+eng". The image should already be
    // prepared (8-bit grey, dark text on light ground, text some 20-40 pixels high).
    // Nothing when the engine cannot start or recognition fails; `error` then says why.
    static std::optional<std::vector<RecognizedLine>> recognize(const QImage& image, const QString& languages,
                                                                QString* error = nullptr);
    // The same for a set of horizontal bands of the image (each cut between text lines), read side by
    // side on the recogniser's own worker threads; lines come back in band order, boxes in pixels of
    // the whole image. One band, or none, is read on the calling thread.
    static std::optional<std::vector<RecognizedLine>> recognizeBands(const QImage& image,
                                                                     const std::vector<QRect>& bands,
                                                                     const QString& languages,
                                                                     QString* error = nullptr);
    // How many bands are worth making: the worker threads available.
    static int parallelism();
    // Starts an engine for `languages` on every worker thread, so that the first reading is fast.
    static void warmUp(const QString& languages);
    // Traineddata names found in the data folder, sorted ("chi_sim", "eng", ...), without "osd".
    static QStringList installedLanguages();
    // Tesseract's data folder: $TESSDATA_PREFIX when set, else the distribution's folder.
    static QString dataPath();
    // Engines started and not yet ended.
    static int liveEngines();
    // How long engines stay after the last reading (a minute); benchmarks shorten it.
    static void setIdleDelay(std::chrono::milliseconds delay);
    // The clock the idle delay is measured on (the steady clock when empty); tests set their own.
    static void setClock(std::function<std::chrono::steady_clock::time_point()> clock);
    // Ends all engines but the one of the language set read last, when none is reading and the idle
    // delay has passed since the last reading; true when it ended any. A background thread calls it
    // when the delay is up.
    static bool releaseIdleEngines();
    // Ends the readings under way soon and refuses new ones, for the rest of the run: a program
    // that quits does not wait for text it will never show. The release thread ends too.
    static void stopAll();
    static bool stopping();
};

} // namespace glimra
