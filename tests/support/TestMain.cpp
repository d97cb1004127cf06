// Every test process gets its own home, config, data, runtime and temporary folders, so
// tests never see each other's settings or the developer's own.
#include <QApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string makeSandbox() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/glimra-test-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    for (const char* sub : {"/home", "/config", "/data", "/runtime", "/tmp", "/cache"}) {
        const std::string dir = pattern + sub;
        mkdir(dir.c_str(), 0700);
    }
    setenv("HOME", (pattern + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (pattern + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (pattern + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (pattern + "/runtime").c_str(), 1);
    setenv("TMPDIR", (pattern + "/tmp").c_str(), 1);
    setenv("GLIMRA_TEST_SANDBOX", pattern.c_str(), 1);
    return pattern;
}

} // namespace

int main(int argc, char** argv) {
    const std::string sandbox = makeSandbox();
    ::testing::InitGoogleTest(&argc, argv);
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
