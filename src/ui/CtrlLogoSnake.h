#pragma once

#include <QColor>
#include <QLabel>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QRandomGenerator>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <utility>
#include <vector>

namespace glimra {

// The toolbar logo, with a snake game behind it: a Ctrl-click on a narrow strip of the logo
// turns it into an 18 × 8 grid where a snake, steered with the arrow keys, eats baits, grows
// and speeds up. When it hits a wall or itself the score is drawn on the grid; a score of 10
// or more may go to the online leaderboard. Then the logo comes back. The editor window
// passes it the keys while `isOn`.
class CtrlLogoSnake : public QLabel {
    Q_OBJECT
public:
    using Cell = std::pair<int, int>; // column, row; row 0 at the bottom
    // A cell as drawn: its frame in the view (from the top-left, as Qt draws) and its colour.
    struct CellLayer {
        QRectF frame;
        QColor color;
    };

    explicit CtrlLogoSnake(QWidget* parent = nullptr);

    bool initialized = false;
    QPixmap img;
    std::vector<CellLayer> lcells; // column by column: index column × rows + row
    QRectF lfield;
    int rows = 8;
    int cols = 18;
    // The grid with its one-point border, whole points.
    QSize fieldSize() const;
    double cellSize = 3.0;
    double gap = 1.0;
    bool playing = false;
    bool isOn = false;
    int score = 0;
    int delay = 0;
    std::vector<std::vector<int>> matrix; // [column][row]: 1 lit, 0 dark
    std::vector<Cell> snake;              // tail first, head last
    Cell bait{0, 0};
    QString direction = QStringLiteral("right");
    QStringList newDirection;

    void render();
    void paintRuns(const QString& runs, int startColumn);
    void showScore(int score);
    void leaderboard(const QString& name, int score);
    void drawField();
    void resetGame();
    void eatBait();
    bool isCollision(int column, int row) const;
    int tick();
    void startGame();
    void setup();
    void handleKey(int keyCode, unsigned modifiers, const QString& characters);

    // Puts the bait on a free cell that is no corner; false when there is none (the snake
    // fills the grid), which ends the game.
    bool placeBait();
    // The proof the leaderboard server checks: hex SHA-256 of "name score" and the build's
    // proof text.
    static QString proof(const QString& name, int score);
    static const QString digitRuns[10];

    // Seeded by tests for a known bait order.
    QRandomGenerator random{QRandomGenerator::securelySeeded()};
    // Opens a web page; tests replace it.
    std::function<void(const QUrl& url)> openPage;
    // The name dialog; tests replace it. Returns "" for Cancel.
    std::function<QString(const QString& title, const QString& message)> askName;

    static constexpr int firstMoveMs = 400;
    static constexpr int gameOverMs = 1500;
    static constexpr int leaderboardScore = 10;

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void gameOver();
    void loop(unsigned generation);
    void layoutCells();
    unsigned loopGeneration = 0;
    bool boardFull = false;
};

} // namespace glimra
