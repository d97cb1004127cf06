// Commands of the "glimra" URL scheme. Any program or web page can open such a URL, so the
// commands that change settings ask the user first, naming the change, and numbers are bounded.
#include "app/AppLogic.h"

#include "app/StatusMenu.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Telemetry.h"

#include <QAction>
#include <QLocale>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace glimra {

namespace {

// Upper bound for the library size a link may ask for. It fits an int with room to spare, so this
// value plus one can stand in for numbers too long to parse.
constexpr int maxLibraryLimit = 1000000;

// Reads the C locale, so "2.5" means the same whatever the user's language. Text such as "inf" or
// "nan" can parse successfully, so the finite check turns it into no value; a NaN would otherwise
// pass through the clamp in delaySeconds unchanged.
std::optional<double> parseSeconds(const std::optional<QString>& value) {
    if (!value) return std::nullopt;
    bool ok = false;
    const double v = QLocale::c().toDouble(*value, &ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

// The pattern demands bare digits with an optional sign, since toLongLong alone would also take
// leading spaces. A number that overflows 64 bits clears ok and gives no value, just like text
// that is no number.
std::optional<qint64> parseWholeNumber(const QString& text) {
    static const QRegularExpression number(QStringLiteral("^[+-]?[0-9]+$"));
    if (!number.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return v;
}

// Keeps the last four characters and stars the rest, so the length stays visible: 12 characters
// become eight stars and four letters or digits. Taking the minimum keeps the star count from
// going negative for shorter text.
QString masked(const QString& token) {
    const qsizetype shown = std::min<qsizetype>(4, token.size());
    return QString(token.size() - shown, QLatin1Char('*')) + token.right(shown);
}

// Reads the stored setting rather than taking a flag, so it has to run after the setting is
// written. The menu item may not exist, in which case there is nothing to update.
void syncManualScrollingItem() {
    if (QAction* item = StatusMenu::shared().itemScrollingManual)
        item->setVisible(Settings::shared().scrollingManualEnabled());
}

} // namespace

// A missing or unreadable value falls back to 3 seconds before the clamp: "-5" gives 0, a huge
// number gives maxDelaySeconds, but "inf" gives 3 because parseSeconds rejects it.
double AppLogic::delaySeconds(const std::optional<QString>& value) {
    return std::clamp(parseSeconds(value).value_or(3.0), 0.0, maxDelaySeconds);
}

void AppLogic::handleURLCommand(const QString& host, const QString& command,
                                const std::optional<QString>& value,
                                const QMap<QString, QString>& parameters) {
    // This host is finished here: the deeplink setting, the "then" list and the command table
    // below do not apply to it.
    if (host == QLatin1String("dorv")) {
        if (companionHook)
            companionHook(command, value);
        else
            warnMissing(QStringLiteral("The companion uploader"));
        return;
    }
    if (!Settings::shared().allowDeeplinks()) {
        Notifier::shared().warn(
            QStringLiteral("Glimra: URL Scheme (deeplinks) is disabled"),
            QStringLiteral("You could enable URL Scheme in Settings, on the Advanced tab"));
        return;
    }
    // Stays unset when the link has no "then" parameter, which callees can tell apart from a list
    // that was given but named no known action.
    std::optional<AfterGrab> then;
    if (parameters.contains(QStringLiteral("then"))) {
        // Items are not trimmed: " save" is no action.
        const QStringList items = parameters.value(QStringLiteral("then")).toLower().split(QLatin1Char(','));
        // Unknown items are ignored as long as one is known: "Copy,foo" is lowered, sets copy and
        // raises no warning.
        AfterGrab list;
        list.copy = items.contains(QStringLiteral("copy"));
        list.save = items.contains(QStringLiteral("save"));
        list.edit = items.contains(QStringLiteral("edit"));
        list.thumbnail = items.contains(QStringLiteral("thumbnail"));
        list.pin = items.contains(QStringLiteral("pin"));
        // Only warns; the command still runs, carrying the empty list.
        if (list == AfterGrab{})
            Notifier::shared().warn(
                QStringLiteral("Unrecognized \"then\" parameter"),
                QStringLiteral("Available options: \"copy\", \"save\", \"edit\", \"pin\", or a "
                               "comma-separated combination"));
        then = list;
    }
    // The hook gets the first say and ends the matter by returning true. An empty command and
    // "show" bypass it, so opening the editor always reaches urlCommand.
    if (!command.isEmpty() && command != QLatin1String("show") && urlCommandHook &&
        urlCommandHook(host, command, value, parameters))
        return;
    urlCommand(command, value, parameters, then);
}

void AppLogic::urlCommand(const QString& command, const std::optional<QString>& value,
                          const QMap<QString, QString>& parameters, const std::optional<AfterGrab>& then) {
    const QString url = QStringLiteral("url");
    // Commands that differ only in the mode passed to grabScreenshot. Matching is exact, so
    // "grab/window/active" is not caught by "grab/window"; captures that need another call have
    // branches of their own below.
    static const QMap<QString, QString> grabModes = {
        {QStringLiteral("grab/fullscreen"), QStringLiteral("fullscreen")},
        {QStringLiteral("grab/area"), QStringLiteral("interactive")},
        {QStringLiteral("grab/repeat"), QStringLiteral("interactive-repeat")},
        {QStringLiteral("grab/window"), QStringLiteral("interactive-window")},
        {QStringLiteral("grab/window/active"), QStringLiteral("window")},
    };

    if (command.isEmpty() || command == QLatin1String("show")) {
        showMainWindow();
    } else if (grabModes.contains(command)) {
        grabScreenshot(grabModes.value(command), url, then);
    } else if (command == QLatin1String("grab/scrolling")) {
        grabScrolling(-1, url, then);
    } else if (command == QLatin1String("grab/scrolling/reverse")) {
        grabScrolling(1, url, then);
    } else if (command == QLatin1String("grab/delayed")) {
        // Bounded: a link can't arm a capture for next week, nor one in the past.
        grabDelayed(delaySeconds(value), url, then);
    } else if (command == QLatin1String("grab/append")) {
        appendCapture();
    } else if (command == QLatin1String("ocr")) {
        instantOCR(url);
    } else if (command == QLatin1String("load/clipboard")) {
        loadFromClipboard(url);
    } else if (command == QLatin1String("load/file")) {
        // Its panel would wait for a selection to end anyway: the editor waits with it.
        whenNoCaptureWaits([this] {
            showMainWindow();
            // showMainWindow reveals the editor from a short timer of its own, so the dialog is
            // scheduled later to come after it.
            QTimer::singleShot(100, this, [this] { showOpenImageDialog(); });
        });
    } else if (command == QLatin1String("uploads")) {
        if (!gotoUploads(url))
            Notifier::shared().warn(
                QStringLiteral("Can't open past uploads "),
                QStringLiteral("This may happen if the upload feature is not activated with a "
                               "valid token."));
    } else if (command == QLatin1String("settings")) {
        if (openPreferencesHook)
            openPreferencesHook();
        else
            warnMissing(QStringLiteral("The Settings window"));
    } else if (command == QLatin1String("lib") || command == QLatin1String("lib/search")) {
        StatusMenu& menu = StatusMenu::shared();
        if (!menu.libraryPopoverHook) {
            warnMissing(QStringLiteral("The screenshot library"));
            return;
        }
        menu.libraryPopoverHook(url);
        // The named parameter wins over the plain value, even when it is empty, because its
        // presence is tested and not its content.
        const std::optional<QString> search =
            parameters.contains(QStringLiteral("search"))
                ? std::optional<QString>(parameters.value(QStringLiteral("search")))
                : value;
        if (search && menu.librarySearchHook) menu.librarySearchHook(*search);
    } else if (command == QLatin1String("settings/token")) {
        static const QRegularExpression notAlnum(QStringLiteral("[^A-Za-z0-9]"));
        const QString token = value.value_or(QString()).remove(notAlnum);
        // The length counts what is left after stripping, so 32 letters and digits split by four
        // hyphens pass as 32. The word "none" is too short to be taken for a token, which leaves
        // it free to mean removal.
        if (token.size() >= 11 && token.size() <= 36) {
            confirmSetting(command, QStringLiteral("set the upload token to ") + masked(token), [token] {
                Settings::shared().setToken(token);
                Notifier::shared().notify(QStringLiteral("Token Updated"),
                                          QStringLiteral("New token is applied successfully: ") +
                                              masked(token));
            });
        } else if (token == QLatin1String("none")) {
            confirmSetting(command, QStringLiteral("remove the upload token"), [] {
                Settings::shared().setToken(QString());
                Notifier::shared().notify(
                    QStringLiteral("Token Was Removed"),
                    QStringLiteral("Upload feature will not work until you add a new token"));
            });
        } else {
            Notifier::shared().warn(QStringLiteral("Glimra: no valid token provided"),
                                    QStringLiteral("URL Scheme command failed:\n") + command);
        }
    } else if (command == QLatin1String("settings/library/enable")) {
        confirmSetting(command, QStringLiteral("turn the screenshot library on"), [this] {
            // The setting is stored first, so the menu setup and the rescan both run with the
            // library already on.
            Settings::shared().setLibEnabled(true);
            StatusMenu::shared().setupLibraryMode();
            if (libraryRescanHook) libraryRescanHook();
        });
    } else if (command == QLatin1String("settings/library/disable")) {
        confirmSetting(command, QStringLiteral("turn the screenshot library off"), [] {
            Settings::shared().setLibEnabled(false);
            StatusMenu::shared().buildStatusMenu();
        });
    } else if (command == QLatin1String("settings/library/limit")) {
        const QString text = value.value_or(QStringLiteral("0"));
        // Digits too many for any number are out of range too, not nothing.
        static const QRegularExpression huge(QStringLiteral("^\\+?0*[1-9][0-9]{18,}$"));
        // Nineteen or more significant digits become 1000001 and so reach the range warning
        // instead of failing to parse. Leading zeros don't count: "000500" is parsed as 500.
        const auto limit =
            huge.match(text).hasMatch() ? std::optional<qint64>(maxLibraryLimit + 1) : parseWholeNumber(text);
        // A missing value was read as "0", so it ends here without a message, as do negative
        // numbers and text.
        if (!limit || *limit <= 0) return;
        if (*limit > maxLibraryLimit) {
            Notifier::shared().warn(
                QStringLiteral("Glimra: library limit out of range"),
                QStringLiteral("The limit can be at most %1 screenshots.").arg(maxLibraryLimit));
            return;
        }
        // The narrowing can't lose anything: the value is now between 1 and 1000000.
        const int n = int(*limit);
        confirmSetting(command, QStringLiteral("keep at most %1 screenshots in the library").arg(n),
                       [this, n] {
                           Settings::shared().setLibLimit(n);
                           // Whether the library is on is read after the user agrees, not when the
                           // link arrived.
                           if (Settings::shared().libEnabled() && libraryRescanHook) libraryRescanHook();
                       });
    } else if (command == QLatin1String("settings/scrolling/manual/enable") ||
               command == QLatin1String("settings/scrolling/manual/disable")) {
        const bool on =
            command.endsWith(QLatin1String("enable")) && !command.endsWith(QLatin1String("disable"));
        confirmSetting(command,
                       on ? QStringLiteral("show Manual Scrolling Capture in the menu")
                          : QStringLiteral("hide Manual Scrolling Capture from the menu"),
                       [on] {
                           Settings::shared().setScrollingManualEnabled(on);
                           syncManualScrollingItem();
                       });
    } else {
        Notifier::shared().warn(QStringLiteral("Glimra: command is not recognized"),
                                QStringLiteral("Unknown URL Scheme command:\n") + command);
    }
}

// The change must be a verb phrase, as it completes the sentence "asks to ...". The event is
// recorded before the question, so refused requests are counted too, and it carries only the
// command, not the value. The action is moved into the callback because the answer may come after
// this method has returned.
void AppLogic::confirmSetting(const QString& command, const QString& change, std::function<void()> apply) {
    Telemetry::shared().event(QStringLiteral("url:setting"), {{QStringLiteral("command"), command}});
    Notifier::confirm(QStringLiteral("Allow a link to change Glimra's settings?"),
                      QStringLiteral("A link opened by another program asks to ") + change +
                          QStringLiteral(".\n\nChoose Ok only if you started this yourself."),
                      [apply = std::move(apply)](bool ok) {
                          if (ok) apply();
                      });
}

} // namespace glimra
