/*
 * Runs a small snake game inside a logo label. startGame swaps the pixmap for a grid and starts a
 * chain of single-shot timers: loop calls tick, and the value tick returns is the wait before the
 * next call, or -1 to stop. drawField and showScore write the snake, the bait or the score into
 * matrix, render turns matrix into cell colours, and paintEvent draws those. Keys come in through
 * handleKey, which queues turns for tick to take one per move. setup has to run before anything is
 * drawn, because it sizes matrix and lcells.
 */
#include "ui/CtrlLogoSnake.h"

#include "core/Notifier.h"
#include "core/Str.h"
#include "core/Telemetry.h"
#include "output/Networker.h"
#include "platform/ServiceUrl.h"

#include <QCursor>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace glimra {

namespace {

constexpr int keyLeft = 123, keyRight = 124, keyDown = 125, keyUp = 126;
constexpr double stripFrom = 24, stripTo = 34;
const QString leaderboardPath = QStringLiteral("/leaderboard.php");

} // namespace

// Lengths of dark and lit runs in turn, dark first, going down the columns from the top left. In
// "17 6 121" the 17 dark cells are two columns of 8 and one cell more, then 6 lit cells form the
// stroke in the third column. Each entry adds up to 144, the whole 18 × 8 grid.
const QString CtrlLogoSnake::digitRuns[10] = {
    QStringLiteral("2 4 3 1 4 1 2 1 4 1 3 4 114"),
    QStringLiteral("17 6 121"),
    QStringLiteral("2 1 3 1 2 1 3 2 2 1 2 1 1 1 3 2 2 1 113"),
    QStringLiteral("2 1 2 1 3 1 4 1 2 1 1 1 2 1 3 1 1 2 114"),
    QStringLiteral("1 4 7 1 7 1 4 6 113"),
    QStringLiteral("1 3 2 1 2 1 1 1 2 1 2 1 1 1 2 1 2 1 2 2 114"),
    QStringLiteral("2 4 3 1 1 1 2 1 2 1 1 1 2 1 5 2 114"),
    QStringLiteral("1 1 7 1 7 1 7 6 113"),
    QStringLiteral("1 6 2 1 1 1 2 1 2 1 1 1 2 1 2 6 113"),
    QStringLiteral("2 2 5 1 2 1 1 1 2 1 2 1 1 1 3 4 114"),
};

CtrlLogoSnake::CtrlLogoSnake(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("imgToolbarLogo"));
    openPage = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    askName = [](const QString& title, const QString& message) {
        return Notifier::promptText(title, message, QString());
    };
}

void CtrlLogoSnake::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    setup();
}

void CtrlLogoSnake::setup() {
    // Once is enough, and a second pass during a game would store the emptied pixmap as the logo.
    if (initialized) return;
    initialized = true;
    img = pixmap();
    lcells.assign(std::size_t(cols * rows), CellLayer{});
    matrix.assign(std::size_t(cols), std::vector<int>(std::size_t(rows), 0));
    layoutCells();
    resetGame();
    drawField();
}

// With the default sizes the step is 4, so the field is 4 × 18 - 1 + 2 = 73 wide and 4 × 8 - 1 + 2
// = 33 high.
QSize CtrlLogoSnake::fieldSize() const {
    const double step = cellSize + gap;
    return QSize(int(std::ceil(step * cols - gap + 2)), int(std::ceil(step * rows - gap + 2)));
}

void CtrlLogoSnake::layoutCells() {
    const double step = cellSize + gap;
    const double fieldWidth = step * cols - gap + 2, fieldHeight = step * rows - gap + 2;
    // At the view's lower-left corner; rows count upwards from there.
    lfield = QRectF(0, height() - fieldHeight, fieldWidth, fieldHeight);
    // Qt's y grows downwards, so the row is subtracted from the height. In a view 33 high, row 0
    // starts at y = 33 - 1 - 3 = 29 and row 7 at 33 - 29 - 3 = 1.
    for (int c = 0; c < cols; ++c)
        for (int r = 0; r < rows; ++r)
            lcells[std::size_t(c * rows + r)].frame =
                QRectF(step * c + 1, height() - (step * r + 1) - cellSize, cellSize, cellSize);
}

void CtrlLogoSnake::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // Before setup lcells is empty and layoutCells would index past its end.
    if (initialized) layoutCells();
}

void CtrlLogoSnake::render() {
    const QColor lit = QColor::fromRgbF(0.95f, 0.25f, 0.12f, 1.0f);
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    static const double darkAlpha[] = {0.10, 0.09, 0.08, 0.07}, lightAlpha[] = {0.06, 0.05, 0.04, 0.03};
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r) {
            // Distance to the nearest edge, capped at 3 to stay inside the four-entry alpha
            // tables. Column 2, row 5 gives min(2, 5, 15, 2, 3) = 2, so unlit cells fade towards
            // the middle.
            const int d = std::min({c, r, cols - 1 - c, rows - 1 - r, 3});
            QColor ring = dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
            ring.setAlphaF(float(dark ? darkAlpha[d] : lightAlpha[d]));
            lcells[std::size_t(c * rows + r)].color =
                matrix[std::size_t(c)][std::size_t(r)] != 0 ? lit : ring;
        }
    }
    update();
}

void CtrlLogoSnake::paintRuns(const QString& runs, int startColumn) {
    int column = startColumn, row = rows - 1;
    bool lit = false;
    for (const QString& run : runs.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        for (int n = run.toInt(); n > 0; --n) {
            // The last dark run is longer than the space left when a digit starts further right,
            // so painting stops at the grid's edge.
            if (column >= cols) return;
            matrix[std::size_t(column)][std::size_t(row)] = lit ? 1 : 0;
            if (--row < 0) {
                row = rows - 1;
                ++column;
            }
        }
        lit = !lit;
    }
}

void CtrlLogoSnake::showScore(int shown) {
    for (auto& column : matrix)
        std::fill(column.begin(), column.end(), 0);
    // Two digit places: a score past 99 shows as 99.
    const int value = std::clamp(shown, 0, 99);
    if (value < 10) {
        paintRuns(digitRuns[value], 7);
    } else {
        // Tens go first: the dark run that ends a digit clears the columns to its right and would
        // wipe units already drawn. A score of 42 puts the 4 at column 4 and the 2 at column 9.
        paintRuns(digitRuns[value / 10], 4);
        paintRuns(digitRuns[value % 10], 9);
    }
    render();
}

// The hashed text is the name, one space, the decimal score and the proof text with nothing before
// it. For "Ann" and 12 it starts with "Ann 12". leaderboard has to send the same name and number
// that went in here.
QString CtrlLogoSnake::proof(const QString& name, int value) {
    const QString text =
        name + QLatin1Char(' ') + QString::number(value) + QStringLiteral(GLIMRA_LEADERBOARD_PROOF);
    return Str::hexString(Str::sha256(text.toUtf8()));
}

void CtrlLogoSnake::leaderboard(const QString& name, int value) {
    const QString hash = proof(name, value);
    Telemetry::shared().event(QStringLiteral("snake:leaderboard"), {{QStringLiteral("score"), value}});
    const auto url = ServiceUrl::endpoint(leaderboardPath);
    const QString address = url ? url->toString() : QString();
    auto failed = [] {
        Notifier::shared().warn(QStringLiteral("Oops"),
                                QStringLiteral("Apparently we failed to add your score"));
    };
    // The reply may come after this view is gone, so the callback holds a guarded pointer and
    // touches the view only through it.
    QPointer<CtrlLogoSnake> self = this;
    Networker::postJSON(address,
                        {{QStringLiteral("name"), name},
                         {QStringLiteral("score"), QString::number(value)},
                         {QStringLiteral("hash"), hash}},
                        [self, url, failed](std::optional<QByteArray> data, std::optional<QString> error) {
                            const QString function = QStringLiteral("leaderboard(name:score:)");
                            if (!data) {
                                Telemetry::shared().oops(function, error.value_or(QString()));
                                failed();
                                return;
                            }
                            const auto success = Networker::jsonPath(*data, QStringLiteral("success"));
                            bool ok = false;
                            // An answer counts as success only if the field exists, parses as a
                            // number and equals 1; anything else is reported as a failure.
                            if (success && success->toInt(&ok) == 1 && ok) {
                                if (self && url) self->openPage(*url);
                                return;
                            }
                            const QString text = QString::fromUtf8(*data);
                            // The reply is logged only when it survives the round trip through
                            // UTF-8 unchanged; otherwise an empty text is logged.
                            Telemetry::shared().oops(function, text.toUtf8() == *data ? text : QString());
                            failed();
                        });
}

void CtrlLogoSnake::drawField() {
    for (auto& column : matrix)
        std::fill(column.begin(), column.end(), 0);
    for (const auto& [c, r] : snake)
        if (c >= 0 && c < cols && r >= 0 && r < rows) matrix[std::size_t(c)][std::size_t(r)] = 1;
    // Unlike the snake's cells, the bait is not range-checked here, so it must lie inside the
    // grid.
    matrix[std::size_t(bait.first)][std::size_t(bait.second)] = 1;
    render();
}

void CtrlLogoSnake::resetGame() {
    snake = {{4, 3}, {5, 3}, {6, 3}, {7, 3}};
    delay = 200;
    score = 0;
    direction = QStringLiteral("right");
    newDirection.clear();
    boardFull = false;
}

bool CtrlLogoSnake::placeBait() {
    // Drawn among the free cells, so a crowded grid never makes the draw loop for long.
    std::vector<Cell> free;
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r) {
            const bool corner = (c == 0 || c == cols - 1) && (r == 0 || r == rows - 1);
            if (corner || std::find(snake.begin(), snake.end(), Cell{c, r}) != snake.end()) continue;
            free.push_back({c, r});
        }
    }
    // The draw below needs at least one cell. bait keeps its old value here, and eatBait turns the
    // false into boardFull.
    if (free.empty()) return false;
    bait = free[std::size_t(random.bounded(int(free.size())))];
    return true;
}

// The bait's cell becomes the new head while the tail stays, so the snake grows by one. The delay
// shrinks by 4 % and is rounded: 200, 192, 184, 177. Rounding stops it at 12, since 12 × 0.96 =
// 11.52 rounds back to 12. The bait is placed last so that it avoids the new head.
void CtrlLogoSnake::eatBait() {
    snake.push_back(bait);
    ++score;
    delay = int(std::lround(delay * 0.96));
    if (!placeBait()) boardFull = true;
}

bool CtrlLogoSnake::isCollision(int column, int row) const {
    if (column < 0 || column >= cols || row < 0 || row >= rows) return true;
    // The tail's cell counts as taken, although the tail would leave it in this same move.
    return std::find(snake.begin(), snake.end(), Cell{column, row}) != snake.end();
}

// Makes one move and returns the milliseconds to wait. After a game over that wait keeps the score
// in view; the next call then finds playing false, restores the logo and ends the chain with -1.
int CtrlLogoSnake::tick() {
    if (!playing) {
        setPixmap(img);
        isOn = false;
        update();
        return -1;
    }
    auto [column, row] = snake.back();
    // One queued turn per move, so two quick key presses bend the snake on two successive cells.
    if (!newDirection.isEmpty()) direction = newDirection.takeFirst();
    if (direction == QLatin1String("up"))
        ++row;
    else if (direction == QLatin1String("down"))
        --row;
    else if (direction == QLatin1String("right"))
        ++column;
    else
        --column;
    if (!isCollision(column, row)) {
        if (Cell{column, row} == bait) {
            eatBait();
            if (boardFull) {
                // Nowhere left for a bait: the game is won and ends here.
                drawField();
                gameOver();
                return gameOverMs;
            }
        } else {
            // The old tail entry moves to the end and is overwritten as the new head, so the
            // length stays the same: 4, 5, 6, 7 in row 3 becomes 5, 6, 7, 8.
            std::rotate(snake.begin(), snake.begin() + 1, snake.end());
            snake.back() = {column, row};
        }
        drawField();
        return delay;
    }
    gameOver();
    return gameOverMs;
}

// The order matters: the score is drawn, offered and sent before resetGame sets it to 0. resetGame
// leaves matrix alone, so the drawn score stays visible.
void CtrlLogoSnake::gameOver() {
    Telemetry::shared().event(QStringLiteral("snake:stop"), {{QStringLiteral("score"), score}});
    showScore(score);
    if (score >= leaderboardScore && ServiceUrl::endpoint(leaderboardPath)) {
        const QString name =
            askName(QStringLiteral("Your Score: ") + QString::number(score),
                    QStringLiteral("Hey, not bad! Do you want to get on the leaderboard? Enter your name:"));
        if (!name.isEmpty()) leaderboard(name, score);
    }
    resetGame();
    playing = false;
}

void CtrlLogoSnake::startGame() {
    // setup comes first because it saves the logo that is cleared below. resetGame must precede
    // placeBait, which picks among the cells the snake leaves free; it also drops turns queued
    // since the last game.
    setup();
    resetGame();
    placeBait();
    drawField();
    playing = true;
    isOn = true;
    setPixmap(QPixmap());
    update();
    // A new start takes over from a loop still running, so there is one move per delay.
    const unsigned generation = ++loopGeneration;
    QTimer::singleShot(firstMoveMs, this, [this, generation] { loop(generation); });
}

void CtrlLogoSnake::loop(unsigned generation) {
    // A timer from an earlier start carries an older number, and its chain ends here.
    if (generation != loopGeneration) return;
    const int next = tick();
    if (next >= 1) QTimer::singleShot(next, this, [this, generation] { loop(generation); });
}

void CtrlLogoSnake::mousePressEvent(QMouseEvent* event) {
    const double x = event->position().x();
    if (x < stripFrom || x > stripTo || !event->modifiers().testFlag(Qt::ControlModifier)) {
        QLabel::mousePressEvent(event);
        return;
    }
    event->accept();
    QCursor::setPos(QCursor::pos() + QPoint(0, 20)); // out of the way of the grid
    Telemetry::shared().event(QStringLiteral("snake:start"));
    startGame();
}

void CtrlLogoSnake::handleKey(int keyCode, unsigned, const QString&) {
    // A turn is judged against the last queued one, not the current direction. Moving right, Up
    // then Left are both accepted; Left alone is on the same axis and is dropped, so the snake
    // cannot reverse into itself.
    const QString reference = newDirection.isEmpty() ? direction : newDirection.last();
    const bool horizontal = reference == QLatin1String("left") || reference == QLatin1String("right");
    switch (keyCode) {
    case keyLeft:
    case keyRight:
        if (!horizontal)
            newDirection << (keyCode == keyLeft ? QStringLiteral("left") : QStringLiteral("right"));
        break;
    case keyUp:
    case keyDown:
        if (horizontal) newDirection << (keyCode == keyUp ? QStringLiteral("up") : QStringLiteral("down"));
        break;
    default:
        break;
    }
}

void CtrlLogoSnake::paintEvent(QPaintEvent* event) {
    if (!isOn) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (const CellLayer& cell : lcells) {
        QPainterPath path;
        path.addRoundedRect(cell.frame, 0.5, 0.5);
        p.fillPath(path, cell.color);
    }
}

} // namespace glimra
