// Every test process gets its own sandbox, and every test its own home, config, data, runtime
// and temporary folders below it, so tests never see each other's settings or the developer's own.
#include "support/FreshState.h"

#include <QApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

std::string makeSandbox() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/glimra-test-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    glimra::test::FreshState::makeHome(pattern, "start");
    return pattern;
}

} // namespace

int main(int argc, char** argv) {
    const std::string sandbox = makeSandbox();
    ::testing::InitGoogleTest(&argc, argv);
    // Owned by GoogleTest once appended.
    ::testing::UnitTest::GetInstance()->listeners().Append(new glimra::test::FreshState(sandbox));
    int status = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("glimra"));
        QApplication::setQuitOnLastWindowClosed(false);
        status = RUN_ALL_TESTS();
    }
    if (!std::getenv("GLIMRA_KEEP_TEST_DIR")) QDir(QString::fromStdString(sandbox)).removeRecursively();
    return status;
}
