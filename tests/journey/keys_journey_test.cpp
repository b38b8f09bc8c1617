// Keys in the window: Esc leaves the tool in use or the selection, F fits
// the model, the digits turn to the standard views (7 the isometric one),
// Ctrl+O opens a file, Ctrl+Q quits; the "Mouse and keys" page behind the ?
// button; recent files in the Korvala menu. Real X key presses, judged on
// the pictures and on what the window says.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/journey/journey_test.h"
#include "tests/journey/picture.h"

namespace korvala::test {
namespace {

namespace fs = std::filesystem;

const QString kOpenDialog = QStringLiteral("Korvala - Open 3D File");

class KeysJourney : public JourneyTest {
protected:
    static bool checked(const Probe& p, const QString& button) {
        const ProbeEntry* b = p.button(button);
        return b && b->checked;
    }
    // Each of the strongest shades of the picture's model pixels holds at
    // least this share of them.
    static std::vector<double> shadeShares(const ModelPixels& model) {
        std::vector<double> shares;
        for (int level : distinctShades(model.colours, 0.1, 12)) {
            long n = 0;
            for (QRgb c : model.colours)
                n += std::abs(luminance(c) - level) <= 6 ? 1 : 0;
            shares.push_back(double(n) / double(model.count()));
        }
        return shares;
    }
};

// Zoomed far in or far out, F brings back the picture of Fit All.
TEST_F(KeysJourney, FFitsTheWholeModelAgain) {
    auto j = start("box");
    ASSERT_TRUE(j);
    ASSERT_TRUE(j->clickButton("Fit All")) << j->why().toStdString();
    const QImage fitted = j->screenshot("fitted");
    const ModelPixels model = mainPart(fitted);
    ASSERT_GT(model.count(), 2000);
    for (int notches : {8, -8}) {
        const QString name =
            notches > 0 ? QStringLiteral("zoomed-in") : QStringLiteral("zoomed-out");
        j->wheel(model.bounds.center(), notches);
        const QImage zoomed = j->screenshot(name);
        ASSERT_GT(changedPixels(fitted, zoomed), model.count() / 4) << "the wheel did not zoom";
        j->key("F");
        const QImage again = j->screenshot(name + QStringLiteral("-then-F"));
        const ModelPixels back = mainPart(again);
        EXPECT_LT(changedPixels(fitted, again), model.count() / 50)
            << name.toStdString() << ": F did not bring the fitted view back";
        EXPECT_NEAR(back.bounds.width(), model.bounds.width(), 4) << name.toStdString();
        EXPECT_NEAR(back.bounds.height(), model.bounds.height(), 4) << name.toStdString();
    }
}

// From the front the box is one face; the isometric view shows three faces
// of the same size, each in its own shade. By key and by the command.
class IsometricJourney : public KeysJourney, public testing::WithParamInterface<bool> {};

TEST_P(IsometricJourney, ShowsThreeEqualFacesOfTheBox) {
    const bool byKey = GetParam();
    auto j = start("box");
    ASSERT_TRUE(j);
    ASSERT_TRUE(j->clickButton("Standard Views")) << j->why().toStdString();
    ASSERT_TRUE(j->chooseItem("Front")) << j->why().toStdString();
    const ModelPixels front = mainPart(j->screenshot("front"));
    ASSERT_GT(front.count(), 2000);
    ASSERT_EQ(distinctShades(front.colours, 0.1, 12).size(), 1u) << "the front is not one face";

    if (byKey) {
        j->key("7");
    } else {
        ASSERT_TRUE(j->clickButton("Standard Views")) << j->why().toStdString();
        ASSERT_TRUE(j->chooseItem("Isometric")) << j->why().toStdString();
    }
    const ModelPixels iso = mainPart(j->screenshot("isometric"));
    ASSERT_GT(iso.count(), 2000);
    const std::vector<double> shares = shadeShares(iso);
    ASSERT_GE(shares.size(), 3u) << "not three faces";
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_GT(shares[i], 0.22) << "face " << i << " is smaller than a third of the others";
    // A cube seen along its diagonal is a hexagon about as wide as high
    // (0.87 without perspective).
    EXPECT_NEAR(aspectOf(iso), 0.87, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Ways, IsometricJourney, testing::Bool(),
                         [](const auto& info) { return info.param ? "Key7" : "Command"; });

// Esc leaves the tool in use and the view is as it was before the tool.
struct Tool {
    const char* name;
    const char* button;  // the command that switches the tool on; null: a click selects
};

void PrintTo(const Tool& tool, std::ostream* os) {
    *os << tool.name;
}

class EscJourney : public KeysJourney, public testing::WithParamInterface<Tool> {};

TEST_P(EscJourney, LeavesTheToolAndKeepsTheView) {
    const Tool tool = GetParam();
    auto j = start("box");
    ASSERT_TRUE(j);
    const QImage before = j->screenshot("before");
    const ModelPixels model = mainPart(before);
    ASSERT_GT(model.count(), 2000);

    QImage inTool;
    if (tool.button) {
        const QString button = QString::fromLatin1(tool.button);
        ASSERT_TRUE(j->clickButton(button)) << j->why().toStdString();
        ASSERT_TRUE(j->waitFor([&](const Probe& p) { return checked(p, button); }))
            << "the tool did not come on";
        inTool = j->screenshot("in-tool");
    } else {
        j->click(model.bounds.center());
        inTool = j->screenshot("selected");
        ASSERT_GT(countPixels(inTool, {}, selectionGreen), 500) << "the click selected nothing";
    }
    j->moveTo(QPoint(4, j->view().height() - 4));
    j->key("Escape");
    if (tool.button) {
        const QString button = QString::fromLatin1(tool.button);
        EXPECT_TRUE(j->waitFor([&](const Probe& p) { return !checked(p, button); }))
            << "Esc did not leave " << tool.name;
        EXPECT_FALSE(j->probe().status.contains(QStringLiteral("point"), Qt::CaseInsensitive))
            << "the tool's hint stays: " << j->probe().status.toStdString();
    }
    const QImage after = j->screenshot("after-escape");
    EXPECT_LT(countPixels(after, {}, selectionGreen), 50) << "the selection stays";
    EXPECT_LT(changedPixels(before, after), model.count() / 100)
        << "the view is not as it was before " << tool.name;
}

INSTANTIATE_TEST_SUITE_P(Tools, EscJourney,
                         testing::Values(Tool{"Measure", "Measure"},
                                         Tool{"SectionView", "Section View"},
                                         Tool{"Selection", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeysJourney, CtrlQQuits) {
    auto j = start("box");
    ASSERT_TRUE(j);
    j->key("q", /*control=*/true);
    const std::optional<int> code = j->waitForExit(10000);
    ASSERT_TRUE(code.has_value()) << "the program is still running";
    EXPECT_EQ(*code, 0);
}

// Ctrl+O asks for a file, in a window with a model (the view has the keys)
// and in a window without one.
TEST_F(KeysJourney, CtrlOAsksForAFileWithAndWithoutAModel) {
    for (const bool withModel : {true, false}) {
        Journey j(withModel ? QStringLiteral("CtrlOWithModel") : QStringLiteral("CtrlOEmpty"));
        if (withModel) {
            const fs::path box = journeyModel("box");
            ASSERT_FALSE(box.empty());
            ASSERT_TRUE(j.open(box)) << j.why().toStdString();
        } else {
            ASSERT_TRUE(j.launch({})) << j.why().toStdString();
            ASSERT_TRUE(j.waitFor([](const Probe& p) { return p.button("Measure"); }, 60000))
                << "no window";
        }
        j.key("o", /*control=*/true);
        EXPECT_TRUE(j.waitFor([](const Probe& p) { return p.dialogs.contains(kOpenDialog); }))
            << (withModel ? "with" : "without") << " a model: no file dialog";
        j.screenshotWindow(QStringLiteral("file-dialog"));
    }
}

// The ? button offers the page and the About box; the page lists the keys
// and the mouse bindings of the navigation modes. F1 opens it as well.
TEST_F(KeysJourney, QuestionMarkOffersMouseAndKeys) {
    auto j = start("box");
    ASSERT_TRUE(j);
    ASSERT_TRUE(j->clickButton("?")) << j->why().toStdString();
    ASSERT_TRUE(j->waitFor([](const Probe& p) { return p.item("About Korvala..."); }))
        << "the About box is no longer offered";
    ASSERT_TRUE(j->chooseItem("Mouse and keys")) << j->why().toStdString();
    ASSERT_TRUE(j->waitFor([](const Probe& p) { return p.dialogs.contains("Mouse and keys"); }))
        << "no page";
    j->screenshotWindow(QStringLiteral("mouse-and-keys"));
    const QStringList labels = j->probe().labels;
    for (const char* key : {"Esc", "F", "1", "5", "7", "Ctrl+O", "Ctrl+Q", "F1", "Left drag",
                            "Right click", "Wheel", "Mouse, Fly Mode", "Mouse, Turntable Mode"})
        EXPECT_TRUE(labels.contains(QString::fromLatin1(key))) << "the page lacks " << key;
    EXPECT_TRUE(labels.contains(QStringLiteral("Isometric view")));
    ASSERT_TRUE(j->clickButton("Close")) << j->why().toStdString();
    ASSERT_TRUE(j->waitFor([](const Probe& p) { return p.dialogs.isEmpty(); }));

    j->key("F1");
    EXPECT_TRUE(j->waitFor([](const Probe& p) { return p.dialogs.contains("Mouse and keys"); }))
        << "F1 does not open the page";
    ASSERT_TRUE(j->clickButton("Close")) << j->why().toStdString();
    ASSERT_TRUE(j->waitFor([](const Probe& p) { return p.dialogs.isEmpty(); }));
    ASSERT_TRUE(j->clickButton("?")) << j->why().toStdString();
    ASSERT_TRUE(j->chooseItem("About Korvala...")) << j->why().toStdString();
    EXPECT_TRUE(j->waitFor([](const Probe& p) { return p.dialogs.contains("About Korvala"); }));
}

// Three files opened one after another, the first since deleted: the
// Korvala menu lists them most recent first, the deleted one disabled, and
// choosing one opens it in a window of its own.
TEST_F(KeysJourney, RecentFilesReopenAndShowMissingOnesDisabled) {
    Journey j(QStringLiteral("RecentFiles"));
    const fs::path box = journeyModel("box");
    ASSERT_FALSE(box.empty());
    const fs::path files = j.folder() / "files";
    fs::create_directories(files);
    for (const char* name : {"gone.step", "first.step", "second.step"})
        fs::copy_file(box, files / name);
    // The window a file opens in is started without -D: it would ask first
    // whether to install the client.
    fs::create_directories(j.folder() / "config" / "Halvorn");
    std::ofstream(j.folder() / "config" / "Halvorn" / "Korvala.conf")
        << "[Korvala]\nDontAskInstallation=1\n";

    for (const char* name : {"gone.step", "first.step"}) {
        ASSERT_TRUE(j.open(files / name)) << name << ": " << j.why().toStdString();
        j.key("q", /*control=*/true);
        ASSERT_EQ(j.waitForExit(10000), 0) << name << " did not quit";
    }
    fs::remove(files / "gone.step");
    ASSERT_TRUE(j.open(files / "second.step")) << j.why().toStdString();

    ASSERT_TRUE(j.clickButton("Korvala")) << j.why().toStdString();
    ASSERT_TRUE(j.waitFor([](const Probe& p) { return p.item("1 second.step"); }))
        << "no recent files in the Korvala menu; items: " << j.probe().items.size() << " "
        << (j.probe().items.empty() ? "" : j.probe().items.front().text.toStdString());
    const Probe menu = j.probe();
    j.screenshotWindow(QStringLiteral("recent-files"));
    const ProbeEntry* second = menu.item("1 second.step");
    const ProbeEntry* first = menu.item("2 first.step");
    const ProbeEntry* gone = menu.item("3 gone.step");
    ASSERT_TRUE(first && gone) << "the earlier files are not listed in order";
    EXPECT_TRUE(second->enabled && first->enabled);
    EXPECT_FALSE(gone->enabled) << "a deleted file can be chosen";
    EXPECT_LT(second->rect.top(), first->rect.top());
    EXPECT_LT(first->rect.top(), gone->rect.top());

    ASSERT_TRUE(j.chooseItem("2 first.step")) << j.why().toStdString();
    const auto launched = j.waitForLaunch();
    ASSERT_TRUE(launched) << "choosing the file opened nothing";
    ASSERT_EQ(launched->args.size(), 1);
    EXPECT_EQ(fs::path(launched->args.front().toStdString()), files / "first.step");
    EXPECT_TRUE(j.waitForLaunched(*launched, [](const Probe& p) {
        return p.control == 2 && p.frames > 0;
    })) << "the new window did not show the file";
}

}  // namespace
}  // namespace korvala::test
