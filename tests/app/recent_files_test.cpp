// The recent files of the Korvala menu, in a real settings file.
#include "app/recent_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <memory>

#include "app/settings.h"
#include "tests/platform/scratch.h"

namespace korvala::app {
namespace {

class RecentFilesTest : public testing::Test {
protected:
    test::ScratchFolder scratch;
    std::filesystem::path user = scratch.path() / "user";
    std::filesystem::path machine = scratch.path() / "machine";
    std::unique_ptr<Settings> settings = std::make_unique<Settings>(user, machine);

    QString file(int i) const {
        return QString::fromStdString(
            (scratch.path() / ("part" + std::to_string(i) + ".step")).string());
    }
};

TEST_F(RecentFilesTest, TheLastOpenedComesFirstOnceAndTheListKeepsEight) {
    RecentFiles recent(*settings);
    EXPECT_TRUE(recent.files().isEmpty());
    for (int i = 1; i <= 10; ++i)
        recent.add(file(i));
    recent.add(file(5));  // opened again: moves up, not twice in the list
    QStringList expected{file(5), file(10), file(9), file(8), file(7), file(6), file(4), file(3)};
    EXPECT_EQ(recent.files(), expected);

    // Another process reads what this one wrote.
    settings.reset();
    Settings again(user, machine);
    EXPECT_EQ(RecentFiles(again).files(), expected);
}

TEST_F(RecentFilesTest, ARelativePathIsKeptAbsolute) {
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(scratch.path().string())));
    RecentFiles recent(*settings);
    recent.add(QStringLiteral("part1.step"));
    QDir::setCurrent(before);
    EXPECT_EQ(recent.files(), QStringList{file(1)});
}

}  // namespace
}  // namespace korvala::app
