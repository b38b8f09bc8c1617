// The ribbon on a narrow window: the user makes the window narrower by its
// border and still reads every command whole, on its button or in the
// drop-down a panel collapsed into.

#include <gtest/gtest.h>

#include <QString>
#include <string>
#include <vector>

#include "tests/journey/journey.h"
#include "tests/journey/journey_test.h"
#include "tests/journey/picture.h"

namespace korvala::test {
namespace {

struct RibbonPanel {
    const char* title;
    std::vector<const char*> commands;
};

// The Home tab's commands by panel, as a user looks for them.
const std::vector<RibbonPanel>& homeTab() {
    static const std::vector<RibbonPanel> panels{
        {"Korvala", {"Open Dashboard"}},
        {"Display Type", {"Shaded", "Shaded With Edges", "Hidden Lines Removed"}},
        {"Projection",
         {"Perspective Orbit Mode", "Orthogonal Orbit Mode", "Turntable Mode", "Fly Mode",
          "Walk Mode"}},
        {"Tools",
         {"Fit All", "Show Statistics", "Take Snapshot", "Save Snapshot As", "Measure",
          "Section View", "Viewports", "Standard Views"}},
        {"Co-Viewing", {"Host Session", "Disconnect", "Add Markup"}},
    };
    return panels;
}

// Buttons leave out the dots that menu entries keep ("Save Snapshot As...").
QString bare(QString text) {
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

const ProbeText* findText(const Probe& p, const QString& text) {
    for (const ProbeText& t : p.texts)
        if (bare(t.text) == text)
            return &t;
    return nullptr;
}

struct Width {
    const char* name;
    int width;
    bool allWhole;  // room for every panel as it is
};

class RibbonJourney : public JourneyTest, public testing::WithParamInterface<Width> {};

TEST_P(RibbonJourney, EveryCommandIsReadableWholeOnTheRibbonOrInItsPanelsMenu) {
    const Width w = GetParam();
    auto j = start("box");
    ASSERT_TRUE(j);
    const int height = j->probe().window.height();
    ASSERT_TRUE(j->resizeWindow(w.width, height)) << j->why().toStdString();
    j->screenshotWindow("ribbon");
    const Probe p = j->probe();
    const QRect window = p.window;

    // Nothing cut: every text on the ribbon has the width it needs, and its
    // widget lies inside the window.
    ASSERT_FALSE(p.texts.empty()) << "the probe shows no ribbon text";
    for (const ProbeText& t : p.texts) {
        EXPECT_GE(t.rect.width(), t.needed)
            << "'" << t.text.toStdString() << "' is cut: " << t.rect.width() << " of " << t.needed
            << " pixels";
        EXPECT_GE(t.needed, t.textWidth) << t.text.toStdString();
        EXPECT_TRUE(window.contains(t.rect))
            << "'" << t.text.toStdString() << "' lies past the window's edge";
    }
    const ProbeText* performance = findText(p, QStringLiteral("Best Image Quality                "
                                                              "Best Performance"));
    EXPECT_NE(performance, nullptr) << "the performance slider's label is gone";

    // Every command on a button of its own, or in the menu of its panel's
    // button.
    int collapsedPanels = 0;
    for (const RibbonPanel& panel : homeTab()) {
        std::vector<QString> inMenu;
        for (const char* command : panel.commands)
            if (!findText(p, QString::fromLatin1(command)))
                inMenu.push_back(QString::fromLatin1(command));
        if (inMenu.empty())
            continue;
        ++collapsedPanels;
        // The panel's button, below the tab row (whose application button
        // is called "Korvala" too).
        const ProbeEntry* button = nullptr;
        for (const ProbeEntry& b : p.buttons)
            if (b.text == QLatin1String(panel.title) &&
                (!button || b.rect.top() > button->rect.top()))
                button = &b;
        ASSERT_NE(button, nullptr)
            << inMenu.front().toStdString() << " is on no button and its panel '" << panel.title
            << "' has no menu button";
        j->click(button->rect.center() - p.view.topLeft());
        ASSERT_TRUE(j->waitFor([](const Probe& q) { return !q.items.empty(); }))
            << "the panel '" << panel.title << "' opened no menu";
        const Probe menu = j->probe();
        for (const QString& command : inMenu) {
            bool found = false;
            for (const ProbeEntry& item : menu.items)
                found = found || bare(item.text) == command;
            EXPECT_TRUE(found) << command.toStdString() << " is in no menu of the ribbon";
        }
        j->screenshotWindow(QStringLiteral("menu-") + QString::fromLatin1(panel.title));
        j->key("Escape");
        j->waitFor([](const Probe& q) { return q.items.empty(); });
    }
    if (w.allWhole)
        EXPECT_EQ(collapsedPanels, 0) << "panels stay collapsed with room for them";
    else
        EXPECT_GT(collapsedPanels, 0) << "the narrow window kept every panel whole";
}

INSTANTIATE_TEST_SUITE_P(Widths, RibbonJourney,
                         testing::Values(Width{"Narrow1000", 1000, false},
                                         Width{"Medium1200", 1200, false},
                                         Width{"Wide1420", 1420, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvala::test
