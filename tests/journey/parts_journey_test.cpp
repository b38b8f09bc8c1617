// Working with parts: isolating one and showing all again, colouring one,
// the properties of the selected part, and finding a part by name.

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

#include "tests/journey/journey.h"
#include "tests/journey/journey_test.h"
#include "tests/journey/picture.h"

namespace korvala::test {
namespace {

// A pixel of an orange gear, seen through the guard: brown.
bool orange(QRgb c) {
    return qRed(c) > 110 && qRed(c) - qBlue(c) > 50 && qGreen(c) - qBlue(c) > 15 &&
           qRed(c) - qGreen(c) > 20;
}

// A lit or shaded face of a pure red part.
bool red(QRgb c) {
    return qRed(c) > 90 && qGreen(c) < qRed(c) / 4 && qBlue(c) < qRed(c) / 4;
}

class PartsJourney : public FittedJourneyTest {
protected:
    std::unique_ptr<Journey> start(const std::string& kind) { return startFitted(kind); }

    // Opens the menu of the part at `at` and chooses text.
    bool choose(Journey& j, QPoint at, const QString& text) {
        j.click(at, 3);
        if (!j.chooseItem(text)) {
            ADD_FAILURE() << j.why().toStdString();
            return false;
        }
        // The pointer leaves the model, so that no hover highlight stays.
        j.moveTo(away() + QPoint(-4, 0));
        j.moveTo(away());
        return true;
    }
    QPoint away() const { return QPoint(model.bounds.right() + 40, model.bounds.bottom()); }

    static bool showsProperty(const Probe& p, const QString& line) {
        return p.properties.contains(line);
    }
};

TEST_F(PartsJourney, IsolateLeavesOnlyThePartAndShowAllBringsTheModelBack) {
    auto j = start("sample");
    ASSERT_TRUE(j);
    const QPoint plate = samplePlatePoint(model);
    const long gears = countPixels(fitted, model.bounds, orange);
    ASSERT_GT(gears, 300) << "no gears in the picture";

    ASSERT_TRUE(choose(*j, plate, "Isolate"));
    const QImage isolated = j->screenshot("plate-isolated");
    // The gears, the guard and the bolts went; the plate stayed where it was.
    EXPECT_LT(countPixels(isolated, model.bounds, orange), gears / 20) << "the gears are drawn";
    const QRect side(plate - QPoint(10, 2), QSize(21, 5));
    EXPECT_LT(changedPixels(fitted, isolated, side), side.width() * side.height() / 5)
        << "the plate itself changed";
    const ModelPixels alone = mainPart(isolated);
    EXPECT_GT(alone.count(), model.count() / 10) << "the plate went too";
    EXPECT_LT(alone.count(), model.count() * 9 / 10) << "nothing was hidden";
    EXPECT_LT(distinctColours(alone.colours).size(), distinctColours(model.colours).size());

    ASSERT_TRUE(choose(*j, plate, "Show All"));
    const QImage restored = j->screenshot("all-shown");
    EXPECT_LT(changedPixels(fitted, restored), model.count() / 50)
        << "the picture did not come back";
}

TEST_F(PartsJourney, ColourGivesThePartTheColourChosenInTheDialog) {
    auto j = start("sample");
    ASSERT_TRUE(j);
    const QPoint plate = samplePlatePoint(model);
    const long redBefore = countPixels(fitted, model.bounds, red);
    j->click(plate, 3);
    ASSERT_TRUE(j->chooseItem("Colour...")) << j->why().toStdString();
    ASSERT_TRUE(j->waitFor([](const Probe& p) { return p.dialogs.contains("Colour"); }))
        << "no colour dialog";
    // The dialog's HTML field holds the colour as "#rrggbb".
    int html = -1;
    ASSERT_TRUE(j->waitFor([&](const Probe& p) {
        for (std::size_t i = 0; i < p.fields.size(); ++i)
            if (p.fields[i].text.startsWith(QLatin1Char('#')))
                html = int(i);
        return html >= 0;
    }));
    ASSERT_TRUE(j->typeInField(html, QStringLiteral("#ff0000")));
    j->key("Return");
    ASSERT_TRUE(j->waitFor([](const Probe& p) { return p.dialogs.isEmpty(); }))
        << "the dialog stayed open";
    j->moveTo(away() + QPoint(-4, 0));
    j->moveTo(away());
    const QImage coloured = j->screenshot("plate-red");
    // The plate's side and much of the model turn red; the gears keep theirs.
    const QRect side(plate - QPoint(10, 2), QSize(21, 5));
    EXPECT_GT(countPixels(coloured, side, red), side.width() * side.height() * 7 / 10)
        << "the plate is not red";
    EXPECT_GT(countPixels(coloured, model.bounds, red) - redBefore, model.count() / 10);
    EXPECT_GT(countPixels(coloured, model.bounds, orange),
              countPixels(fitted, model.bounds, orange) / 2)
        << "the gears took the colour";
}

TEST_F(PartsJourney, ThePanelShowsTheSelectedPartsNameAndSizeInTheModelsUnit) {
    auto j = start("box");
    ASSERT_TRUE(j);
    EXPECT_TRUE(j->waitFor([](const Probe& p) {
        return p.properties == QStringList{"No part selected."};
    })) << j->probe().properties.join(" | ").toStdString();
    j->click(model.bounds.center());
    ASSERT_TRUE(j->waitFor([](const Probe& p) {
        return showsProperty(p, "Size: 100 mm x 100 mm x 100 mm");
    })) << j->probe().properties.join(" | ").toStdString();
    const Probe& p = j->probe();
    EXPECT_TRUE(p.properties.contains("Name: Box")) << p.properties.join(" | ").toStdString();
    EXPECT_TRUE(p.properties.contains("Part: Box")) << p.properties.join(" | ").toStdString();
    EXPECT_TRUE(p.properties.contains("Triangles: 12")) << p.properties.join(" | ").toStdString();
    EXPECT_TRUE(p.properties.contains("State: Shown"));
    j->screenshotWindow("box-properties");
    // A click beside the model clears the selection and the panel.
    j->click(QPoint(model.bounds.right() + 30, model.bounds.top()));
    EXPECT_TRUE(j->waitFor([](const Probe& p) {
        return p.properties == QStringList{"No part selected."};
    })) << j->probe().properties.join(" | ").toStdString();
}

TEST_F(PartsJourney, FindingFiltersTheTreeAndEnterSelectsThePartInTheView) {
    auto j = start("sample");
    ASSERT_TRUE(j);
    ASSERT_TRUE(j->typeInField(0, QStringLiteral("guard")));
    // Only the guard's row and its ancestors are left in the tree (once the
    // whole word is in the field: "g" alone also leaves the guard last).
    ASSERT_TRUE(j->waitFor([](const Probe& p) {
        return !p.fields.empty() && p.fields[0].text == "guard" && !p.tree.empty() &&
               p.tree.back().text.contains("Guard", Qt::CaseInsensitive) &&
               std::none_of(p.tree.begin(), p.tree.end(), [](const ProbeEntry& row) {
                   return row.text.contains("plate", Qt::CaseInsensitive);
               });
    })) << "the tree was not filtered";
    const Probe filtered = j->probe();
    for (const auto& row : filtered.tree)
        EXPECT_FALSE(row.text.contains("plate", Qt::CaseInsensitive)) << row.text.toStdString();
    EXPECT_LE(filtered.tree.size(), 4u);
    const QString guard = filtered.tree.back().text;
    j->screenshot("tree-filtered");

    j->key("Return");
    ASSERT_TRUE(j->waitFor([&](const Probe& p) { return showsProperty(p, "Name: " + guard); }))
        << j->probe().properties.join(" | ").toStdString();
    const QImage chosen = j->screenshot("guard-chosen");
    EXPECT_GT(countPixels(chosen, model.bounds, selectionGreen) -
                  countPixels(fitted, model.bounds, selectionGreen),
              model.count() / 10)
        << "the view shows no selection";
    EXPECT_TRUE(j->probe().tree.back().checked) << "the tree does not mark the part";
}

}  // namespace
}  // namespace korvala::test
