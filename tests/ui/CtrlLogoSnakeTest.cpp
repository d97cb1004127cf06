// The snake game behind the toolbar logo: starting, steering, collisions, the score font,
// bait placement, speed-up and the leaderboard over a real loopback server.
#include "ui/CtrlLogoSnake.h"

#include "core/Telemetry.h"
#include "support/HttpTestServer.h"
#include "support/TestUtil.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <set>

using namespace glimra;
using Cell = CtrlLogoSnake::Cell;
using glimra::test::HttpTestServer;

namespace {

// A logo that has been shown once (set up), with a known bait order.
struct Logo {
    CtrlLogoSnake view;
    Logo() {
        QPixmap logo(80, 36);
        logo.fill(Qt::darkCyan);
        view.setPixmap(logo);
        view.resize(80, 36);
        view.show();
        // Seeded last, so the bait order starts from the same state in each test whatever the
        // steps before it drew.
        view.random.seed(7);
    }
};

// The matrix is indexed by column, then row, and row 0 is the bottom one. A set lets the tests
// compare shapes without regard to order.
std::set<Cell> litCells(const CtrlLogoSnake& view) {
    std::set<Cell> lit;
    for (int c = 0; c < view.cols; ++c)
        for (int r = 0; r < view.rows; ++r)
            if (view.matrix[std::size_t(c)][std::size_t(r)]) lit.insert({c, r});
    return lit;
}

// sendEvent delivers the press before it returns, so the caller can check the view at once. Only x
// and the modifiers vary; y stays at 10.
void click(QWidget* view, double x, Qt::KeyboardModifiers modifiers) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(x, 10), view->mapToGlobal(QPointF(x, 10)),
                      Qt::LeftButton, Qt::LeftButton, modifiers);
    QApplication::sendEvent(view, &press);
}

} // namespace

TEST(CtrlLogoSnake, CtrlClickOnTheStripStartsAGame) {
    const struct {
        double x;
        bool ctrl, starts;
    } cases[] = {
        {23.9, true, false}, {34.1, true, false}, {24, true, true}, {34, true, true}, {30, false, false}};
    // Both ends of the strip, 24 and 34, belong to it, and without Ctrl a click inside it does
    // nothing. Each case takes a fresh logo because a started game would carry over. A null pixmap
    // means the logo has made room for the grid.
    for (const auto& c : cases) {
        Logo logo;
        click(&logo.view, c.x, c.ctrl ? Qt::ControlModifier : Qt::NoModifier);
        EXPECT_EQ(logo.view.playing, c.starts) << c.x;
        EXPECT_EQ(logo.view.isOn, c.starts) << c.x;
        EXPECT_EQ(logo.view.pixmap().isNull(), c.starts) << c.x;
    }
    // The game runs by itself and ends at the wall; the logo comes back.
    Logo logo;
    click(&logo.view, 30, Qt::ControlModifier);
    EXPECT_EQ(test::lastEvent(QStringLiteral("snake:start")).value(QStringLiteral("type")).toString(),
              QStringLiteral("snake:start"));
    // Off row 3, along which the snake runs, so it eats nothing on its way and keeps its speed.
    logo.view.bait = {0, 7};
    // The head has ten moves from column 7 to the last column, 17, and hits the wall on the next:
    // about 2.2 s at 200 ms a move, well within the limit.
    ASSERT_TRUE(test::waitFor([&] { return !logo.view.playing; }, 6000));
    EXPECT_EQ(logo.view.snake.back(), (Cell{7, 3})); // reset after the game
    // The end comes in two stages: `playing` drops first, and `isOn` stays true until the logo is
    // put back.
    ASSERT_TRUE(test::waitFor([&] { return !logo.view.isOn; }, 3000));
    EXPECT_FALSE(logo.view.pixmap().isNull());
}

TEST(CtrlLogoSnake, ArrowsTurnButNeverReverse) {
    Logo logo;
    CtrlLogoSnake& s = logo.view;
    s.resetGame();
    s.playing = true;
    s.bait = {15, 0};
    s.handleKey(123, 0, {}); // left: reverse of right, ignored
    EXPECT_TRUE(s.newDirection.isEmpty());
    s.handleKey(126, 0, {}); // up
    s.handleKey(124, 0, {}); // right, after the queued up
    s.handleKey(124, 0, {}); // right again: ignored
    // A turn is checked against the last one queued, not against the current direction. That is
    // why right is accepted after up although the snake still moves right, and why the second
    // right is dropped.
    EXPECT_EQ(s.newDirection, (QStringList{QStringLiteral("up"), QStringLiteral("right")}));
    // Each tick takes one turn from the queue: up to (7, 4) here, then right to (8, 4). The back
    // of `snake` is the head and the front the tail, so without bait one cell is added, one leaves
    // and the length stays 4.
    EXPECT_EQ(s.tick(), 200);
    EXPECT_EQ(s.snake.back(), (Cell{7, 4}));
    EXPECT_EQ(s.snake.front(), (Cell{5, 3}));
    EXPECT_EQ(s.tick(), 200);
    EXPECT_EQ(s.snake.back(), (Cell{8, 4}));
    EXPECT_EQ(s.snake.size(), 4u);
}

TEST(CtrlLogoSnake, MovingIntoTheTailEndsTheGame) {
    Logo logo;
    CtrlLogoSnake& s = logo.view;
    s.resetGame();
    s.playing = true;
    s.bait = {15, 0};
    s.snake = {{4, 3}, {4, 4}, {5, 4}, {5, 3}};
    s.direction = QStringLiteral("left"); // into (4, 3), which the tail leaves in the same move
    // The collision is tested while the tail still holds its cell: the head at (5, 3) moves left
    // onto (4, 3) and the game is over.
    EXPECT_EQ(s.tick(), CtrlLogoSnake::gameOverMs);
    EXPECT_FALSE(s.playing);
    EXPECT_EQ(test::lastEvent(QStringLiteral("snake:stop")).value(QStringLiteral("score")).toInt(), 0);
}

TEST(CtrlLogoSnake, ScoresAreDrawnInThePixelFont) {
    Logo logo;
    CtrlLogoSnake& s = logo.view;
    s.showScore(7);
    // A single digit stands in the middle, columns 7 to 10 and rows 1 to 6: the top bar in row 6,
    // then the stroke down column 10.
    const std::set<Cell> seven{{7, 6}, {8, 6}, {9, 6}, {10, 6}, {10, 5}, {10, 4}, {10, 3}, {10, 2}, {10, 1}};
    EXPECT_EQ(litCells(s), seven);

    s.showScore(42);
    std::set<Cell> tens, units;
    // Splits the two digits at column 9. Column 8 falls to the tens, so the exact match with
    // `four` also proves that the gap between the digits is dark.
    for (const Cell& cell : litCells(s))
        (cell.first < 9 ? tens : units).insert(cell);
    const std::set<Cell> four{{4, 6}, {4, 5}, {4, 4}, {4, 3}, {5, 3}, {6, 3},
                              {7, 6}, {7, 5}, {7, 4}, {7, 3}, {7, 2}, {7, 1}};
    EXPECT_EQ(tens, four);
    EXPECT_FALSE(units.empty());
    // The units get columns 9 to 12, four wide like the tens in 4 to 7.
    for (const Cell& cell : units)
        EXPECT_LE(cell.first, 12);

    s.showScore(150); // two places only: shown as 99, without failing
    EXPECT_FALSE(litCells(s).empty());
}

TEST(CtrlLogoSnake, BaitAvoidsCornersAndTheSnakeAndAFullGridEndsTheGame) {
    Logo logo;
    CtrlLogoSnake& s = logo.view;
    s.resetGame();
    // The bait is random, so many draws are needed to give a wrong cell a fair chance of turning
    // up.
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(s.placeBait());
        const auto [c, r] = s.bait;
        EXPECT_FALSE((c == 0 || c == s.cols - 1) && (r == 0 || r == s.rows - 1)) << c << "," << r;
        EXPECT_FALSE(s.isCollision(c, r)) << c << "," << r;
    }
    // Every cell but the corners and one taken by the snake: the last bait wins the game.
    s.snake.clear();
    // (8, 0) is left out here and added last, because the last element is the head. Only (9, 0)
    // then stays free, apart from the corners.
    for (int c = 0; c < s.cols; ++c)
        for (int r = 0; r < s.rows; ++r)
            if (!((c == 0 || c == s.cols - 1) && (r == 0 || r == s.rows - 1)) && !(c == 9 && r == 0) &&
                !(c == 8 && r == 0))
                s.snake.push_back({c, r});
    s.snake.push_back({8, 0}); // the head, next to the last free cell
    ASSERT_TRUE(s.placeBait());
    EXPECT_EQ(s.bait, (Cell{9, 0}));
    s.playing = true;
    s.direction = QStringLiteral("right");
    // The head moves onto the bait at (9, 0) and no cell is left for a new one, so the tick ends
    // the game without a collision.
    EXPECT_EQ(s.tick(), CtrlLogoSnake::gameOverMs);
    EXPECT_FALSE(s.playing);
}

TEST(CtrlLogoSnake, EachBaitSpeedsUpUntilTwelveMilliseconds) {
    Logo logo;
    CtrlLogoSnake& s = logo.view;
    s.resetGame();
    s.placeBait();
    std::vector<int> delays;
    for (int i = 0; i < 80; ++i) {
        // Calls the eating step directly, without ticks, so neither walls nor steering can end the
        // run.
        s.eatBait();
        delays.push_back(s.delay);
    }
    // The values match 96 % of the delay before, rounded: 200 gives 192, then 184.32 gives 184 and
    // 176.64 gives 177.
    EXPECT_EQ(std::vector<int>(delays.begin(), delays.begin() + 5),
              (std::vector<int>{192, 184, 177, 170, 163}));
    // The 65th bait takes 13 to 12.48, so 12. From there 11.52 rounds back to 12 and the delay
    // stays put.
    EXPECT_EQ(delays[64], 12);
    EXPECT_GT(delays[63], 12);
    for (std::size_t i = 64; i < delays.size(); ++i)
        EXPECT_EQ(delays[i], 12);
    EXPECT_EQ(s.score, 80);
    // The four cells at the start plus one for each bait.
    EXPECT_EQ(s.snake.size(), 84u);
}

TEST(CtrlLogoSnake, HighScoresGoToTheLeaderboard) {
    HttpTestServer server;
    // Sends the leaderboard traffic to the loopback server; the variable is removed again at the
    // end of the test.
    qputenv("GLIMRA_SERVICE_URL", server.baseUrl().toUtf8());
    const struct {
        QByteArray reply;
        bool opens;
    } cases[] = {{R"({"success":1})", true}, {R"({"success":0})", false}, {"<html>busy</html>", false}};
    for (const auto& c : cases) {
        server.requests.clear();
        server.handler = [&](const HttpTestServer::Request&) {
            return HttpTestServer::Response(200, "application/json", c.reply);
        };
        Logo logo;
        CtrlLogoSnake& s = logo.view;
        QString asked;
        // Stands in for the name dialog and answers at once, so `asked` can be checked right after
        // the tick that ends the game.
        s.askName = [&](const QString& title, const QString&) {
            asked = title;
            return QStringLiteral("Ann");
        };
        std::optional<QUrl> opened;
        s.openPage = [&](const QUrl& url) { opened = url; };
        s.resetGame();
        s.playing = true;
        s.score = 42;
        s.direction = QStringLiteral("down");
        s.snake = {{4, 0}, {5, 0}, {6, 0}, {7, 0}}; // at the bottom wall
        EXPECT_EQ(s.tick(), CtrlLogoSnake::gameOverMs);
        EXPECT_EQ(asked, QStringLiteral("Your Score: 42"));
        ASSERT_TRUE(test::waitFor([&] { return !server.requests.isEmpty(); }));
        const auto& request = server.requests.first();
        EXPECT_EQ(request.path, QByteArray("/leaderboard.php"));
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        EXPECT_EQ(body.value(QStringLiteral("name")).toString(), QStringLiteral("Ann"));
        // The score travels as a JSON string; toString() on a JSON number would give an empty
        // string here.
        EXPECT_EQ(body.value(QStringLiteral("score")).toString(), QStringLiteral("42"));
        // The digest covers the name, a space and the score, followed directly by the proof
        // constant, in lower-case hex. Name and score must therefore be exactly those sent in the
        // body.
        const QByteArray expected = QCryptographicHash::hash(QByteArray("Ann 42") + GLIMRA_LEADERBOARD_PROOF,
                                                             QCryptographicHash::Sha256)
                                        .toHex();
        EXPECT_EQ(body.value(QStringLiteral("hash")).toString().toLatin1(), expected);
        if (c.opens) {
            // The page opens only once the reply has been read, so this has to wait although the
            // request has already arrived.
            ASSERT_TRUE(test::waitFor([&] { return opened.has_value(); }));
            EXPECT_EQ(opened->toString(), server.baseUrl() + QStringLiteral("/leaderboard.php"));
        } else {
            // A refusal and a body that is not JSON end the same way: the raw reply is logged as
            // the message of an "oops" event. The two replies differ, so the event of the case
            // before cannot satisfy this wait.
            ASSERT_TRUE(test::waitFor([&] {
                return test::lastEvent(QStringLiteral("oops")).value(QStringLiteral("message")).toString() ==
                       QString::fromUtf8(c.reply);
            }));
            EXPECT_FALSE(opened);
        }
    }

    // Below ten, and for an empty name, nothing is asked or sent.
    server.requests.clear();
    Logo logo;
    bool asked = false;
    logo.view.askName = [&](const QString&, const QString&) {
        asked = true;
        return QString();
    };
    logo.view.resetGame();
    logo.view.playing = true;
    logo.view.score = 7;
    // The head is in the last column and a reset snake moves right, so the next tick hits the
    // wall.
    logo.view.snake = {{14, 3}, {15, 3}, {16, 3}, {17, 3}};
    EXPECT_EQ(logo.view.tick(), CtrlLogoSnake::gameOverMs);
    EXPECT_FALSE(asked);
    // Set up afresh, since the end of the game before has cleared the state.
    logo.view.playing = true;
    logo.view.score = 12;
    logo.view.snake = {{14, 3}, {15, 3}, {16, 3}, {17, 3}};
    logo.view.tick();
    EXPECT_TRUE(asked);
    // A request would go out through the event loop, so it gets time to arrive before its absence
    // is checked.
    test::spin(100);
    EXPECT_TRUE(server.requests.isEmpty());
    qunsetenv("GLIMRA_SERVICE_URL");
}
