/*
 * Stands in for the application around the output code: it supplies a picture and its details,
 * answers questions from preset fields and records what it was asked to do. A test sets the answer
 * fields before a call and reads the counters and lists afterwards. Nothing here opens a window or
 * waits: callbacks for choosing a folder and confirming run before the method returns, while
 * notice actions are stored for the test to call. A chosen folder is remembered, so later folder
 * lookups see it.
 */
#pragma once

#include "output/OutputHub.h"

#include <QImage>
#include <QPainter>
#include <QStringList>

namespace glimra::test {

// The hub seam with a real screenshot and a real painted annotation: a red square at (20, 20).
struct TestHub : OutputHub {
    QImage screenshot;
    QMap<QString, QString> meta;
    QString opened;
    std::optional<QString> withAccess;
    // While empty, the folder chooser acts as if the user cancelled.
    std::optional<QString> folderToChoose;
    std::optional<SaveAsChoice> saveAsAnswer;
    // Empty both before a Save As request and after one that named no folder; saveAsNameAsked
    // helps to tell these apart.
    std::optional<QString> saveAsFolderAsked;
    QString saveAsNameAsked;
    QRect selection;
    bool breakCompile = false;
    int hides = 0, shows = 0, chooserOpened = 0, selectionResets = 0;
    QStringList warnings, alerts;
    struct Notice {
        QString title, message, button;
        std::function<void()> action;
    };
    QList<Notice> notices;
    QStringList revealed;
    QString promptAnswer;
    QStringList prompts;
    bool confirmAnswer = true;
    QStringList confirms;
    QStringList copiedTexts;
    QList<QUrl> openedURLs;
    QStringList companionURLs;
    QList<bool> uploadsItem;
    std::optional<QString> sharedFolder;

    TestHub() {
        screenshot = QImage(200, 120, QImage::Format_RGB32);
        screenshot.fill(QColor(0, 0, 255));
    }
    // Two ways to fail: a null screenshot gives no request, and breakCompile gives a request with
    // a null source. The scale is fixed at 2.0, so changing ratio affects dpr() but not this
    // request.
    std::optional<CompileRequest> compileRequest() override {
        if (screenshot.isNull()) return std::nullopt;
        CompileRequest r;
        r.source = breakCompile ? QImage() : screenshot;
        r.dpr = 2.0;
        // Captures nothing, so it stays valid after the request has been copied or the hub has
        // changed.
        r.paintObjects = [](QPainter& p) { p.fillRect(20, 20, 10, 10, QColor(255, 0, 0)); };
        return r;
    }
    QSize imageSize() const override { return screenshot.size(); }
    // A fixed moment keeps file names made from it the same on each run; move it to play a new
    // capture.
    QDateTime captured{QDate(2024, 1, 7), QTime(15, 4, 9, 600)};
    std::optional<QDateTime> screenshotDate() const override { return captured; }
    // Returned by reference, so what the caller writes is visible in meta, and clearing meta takes
    // a remembered name away.
    QMap<QString, QString>& metadata() override { return meta; }
    double ratio = 2.0;
    double dpr() const override { return ratio; }
    QString openedURL() const override { return opened; }
    int objectsCount() const override { return 1; }
    QString typesSummary() const override { return QStringLiteral("R"); }
    QString texts() const override { return QStringLiteral("hello"); }
    // An empty selection passes the whole image through; otherwise the result has the selection's
    // size and starts at its top left corner.
    std::optional<QImage> preCrop(const QImage& image) override {
        if (selection.isEmpty()) return image;
        return image.copy(selection);
    }
    void resetSelection() override { ++selectionResets; }
    void hideMainWindow() override { ++hides; }
    void showMainWindow() override { ++shows; }
    std::optional<QString> folderWithAccessURL() const override { return withAccess; }
    // Counts the request even when it ends in a cancel, and the cancel callback may be absent.
    void selectDefaultFolder(std::function<void(const QString&)> whenReady,
                             std::function<void()> cancelled = {}) override {
        ++chooserOpened;
        if (!folderToChoose) {
            if (cancelled) cancelled();
            return;
        }
        // Set before whenReady runs, so a save started from that callback already finds the folder
        // through folderWithAccessURL.
        withAccess = folderToChoose;
        whenReady(*folderToChoose);
    }
    void notify(const QString& title, const QString& message, const QString& button,
                std::function<void()> action) override {
        notices.append({title, message, button, std::move(action)});
    }
    // Title and message become one string, so tests compare against the form "title: message".
    void warn(const QString& title, const QString& message) override {
        warnings << title + QStringLiteral(": ") + message;
    }
    // Unlike warnings, titles and messages go to two lists that share the same index.
    void alert(const QString& title, const QString& message) override {
        alerts << title;
        alertMessages << message;
    }
    QStringList alertMessages;
    // The request is recorded even when the preset answer is empty and so means a cancel.
    std::optional<SaveAsChoice> showSaveAsPanel(const std::optional<QString>& folder,
                                                const QString& name) override {
        saveAsFolderAsked = folder;
        saveAsNameAsked = name;
        return saveAsAnswer;
    }
    void revealFile(const QString& path) override { revealed << path; }
    QString promptText(const QString& title, const QString& message, const QString&) override {
        prompts << title + QStringLiteral(": ") + message;
        return promptAnswer;
    }
    // The answer arrives inside the call, so whatever it triggers has run before confirm returns.
    void confirm(const QString& title, const QString&, std::function<void(bool)> answer) override {
        confirms << title;
        answer(confirmAnswer);
    }
    void copyText(const QString& text) override { copiedTexts << text; }
    // Reports success without opening anything.
    bool openURL(const QUrl& url) override {
        openedURLs << url;
        return true;
    }
    bool openCompanionURL(const QString& text) override {
        companionURLs << text;
        return true;
    }
    void setUploadsItemVisible(bool visible) override { uploadsItem << visible; }
    std::optional<QString> companionFolder() override { return sharedFolder; }
};

} // namespace glimra::test
