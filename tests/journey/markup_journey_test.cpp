// Markups in the window against the service on loopback: the user signs in
// on the service's page, the sample machine is uploaded and converted, and a
// markup is written in a turned view with a part hidden. After the view
// changed, a click on the markup's entry in the tree brings the view back
// with the label; a reply written in the open label is listed under it. A
// second label asked for at the right edge is drawn whole, and deleting it
// asks first.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>

#include <QRect>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/journey/journey.h"
#include "tests/journey/journey_test.h"
#include "tests/journey/picture.h"
#include "tests/journey/service_journey.h"
#include "tests/platform/scratch.h"
#include "tests/service/service_fixture.h"

namespace korvala::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEmail = "reviewer@korvala.example";
constexpr const char* kPassword = "gears-and-plates";
constexpr const char* kText = "Check gear mesh";
constexpr const char* kReply = "Looks fine";
constexpr const char* kEdgeText = "Right edge";
constexpr const char* kColleague = "colleague@korvala.example";
constexpr const char* kKeepText = "Keep this one";
constexpr const char* kDropText = "Drop this one";

// The label's fill: a pale cornsilk, the scene showing a little through.
bool labelFill(QRgb c) {
    return qRed(c) > 225 && qGreen(c) > 220 && qBlue(c) > 185 && qBlue(c) < 235 &&
           qRed(c) - qBlue(c) > 15;
}
// A reply's fill: a pale blue.
bool replyFill(QRgb c) {
    return qBlue(c) > 225 && qGreen(c) > 210 && qRed(c) > 200 && qBlue(c) - qRed(c) > 12;
}

class MarkupJourney : public JourneyTest {
protected:
    // The point of a tree row's label, in the view's pixels.
    static QPoint rowPoint(Journey& j, const ProbeEntry& row) {
        return row.rect.topLeft() - j.view().topLeft() + QPoint(12, row.rect.height() / 2);
    }
    // Where the tree's shown rows end, in the view's pixels.
    static int rowsBottom(Journey& j) {
        int bottom = 0;
        for (const ProbeEntry& row : j.probe().tree)
            bottom = std::max(bottom, row.rect.bottom() + 1 - j.view().top());
        return bottom;
    }
    // Waits for the row of the markup written with kText, unfolding
    // "Markups" by its button when it is folded.
    const ProbeEntry* markupRow(Journey& j, const char* text = kText) {
        const QString prefix = QStringLiteral("%1: \"%2").arg(kEmail, text);
        if (j.waitFor([&](const Probe& p) { return p.treeRow(prefix) != nullptr; }, 3000))
            return j.probe().treeRow(prefix);
        const ProbeEntry* root = j.probe().treeRow(QStringLiteral("Markups"));
        if (!root)
            return nullptr;
        // Other markups shown: the list is open and only slow to reload; a
        // click on its root would close it.
        if (j.probe().treeRow(QString(kEmail)) != nullptr) {
            if (!j.waitFor([&](const Probe& p) { return p.treeRow(prefix) != nullptr; }, 20000))
                return nullptr;
            return j.probe().treeRow(prefix);
        }
        j.click(QPoint(10, root->rect.center().y() - j.view().top()));
        if (!j.waitFor([&](const Probe& p) { return p.treeRow(prefix) != nullptr; }, 20000))
            return nullptr;
        return j.probe().treeRow(prefix);
    }
    // A markup written with its label where the view is clicked; its row.
    const ProbeEntry* writeMarkup(Journey& j, QPoint at, const char* text) {
        j.click(at);
        if (!j.clickButton("Add Markup") ||
            !j.waitFor([](const Probe& p) { return p.button(QStringLiteral("OK")); }))
            return nullptr;
        // Typed once the dialog has come up and its text box has the keys.
        j.screenshotWindow(QStringLiteral("asked"));
        j.type(text);
        if (!j.clickButton("OK"))
            return nullptr;
        return markupRow(j, text);
    }
    // The markup's menu, opened on its row, and the entries chosen in turn.
    ::testing::AssertionResult onMarkupMenu(Journey& j, const char* text,
                                            std::initializer_list<const char*> entries) {
        const ProbeEntry* row = markupRow(j, text);
        if (!row)
            return ::testing::AssertionFailure() << "no row of \"" << text << "\"";
        j.click(rowPoint(j, *row), 3);
        for (const char* entry : entries)
            if (!j.chooseItem(entry))
                return ::testing::AssertionFailure() << j.why().toStdString();
        return ::testing::AssertionSuccess();
    }
    // The status the markup's menu checks, read and closed again.
    QString checkedStatus(Journey& j, const char* text) {
        if (!onMarkupMenu(j, text, {"Markup Status..."}) ||
            !j.waitFor([](const Probe& p) { return p.item(QStringLiteral("Completed")); }))
            return QStringLiteral("(no menu)");
        QString checked;
        for (const char* status : {"New", "Working", "Completed"})
            if (j.probe().item(status)->checked)
                checked += status;
        j.key("Escape");
        j.key("Escape");
        j.waitFor([](const Probe& p) { return p.items.empty(); });
        return checked;
    }
    // The view's bottom-right quarter: with four viewports, not the first.
    static QRect lastQuarter(Journey& j) {
        const QSize size = j.view().size();
        return QRect(size.width() / 2, size.height() / 2, size.width() - size.width() / 2,
                     size.height() - size.height() / 2);
    }
    // Four viewports shown, and the one of the bottom-right quarter made
    // current by a click on its background.
    ::testing::AssertionResult anotherViewportCurrent(Journey& j) {
        if (!j.clickButton("Viewports") || !j.chooseItem("Four Viewports"))
            return ::testing::AssertionFailure() << j.why().toStdString();
        j.click(lastQuarter(j).bottomRight() - QPoint(12, 12));
        if (!j.waitFor([](const Probe& p) {
                return !p.viewport.isEmpty() && p.viewport != QStringLiteral("View1");
            }))
            return ::testing::AssertionFailure()
                   << "the current viewport is " << j.probe().viewport.toStdString();
        return ::testing::AssertionSuccess();
    }
    // The markup opened by its row, and its menu opened on its label in the
    // bottom-right quarter, whose viewport the press makes current; then the
    // entries chosen in turn.
    ::testing::AssertionResult onLabelMenu(Journey& j, const char* text,
                                           std::initializer_list<const char*> entries) {
        const ProbeEntry* row = markupRow(j, text);
        if (!row)
            return ::testing::AssertionFailure() << "no row of \"" << text << "\"";
        j.click(rowPoint(j, *row));
        const QRect quarter = lastQuarter(j);
        QRect label;
        long fill = 0;
        for (int attempt = 0; attempt < 20 && fill < 3000; ++attempt) {
            const QImage shot = j.screenshot(QStringLiteral("label-opened"));
            label = {};
            fill = 0;
            for (int y = quarter.top(); y <= quarter.bottom(); ++y)
                for (int x = quarter.left(); x <= quarter.right(); ++x)
                    if (labelFill(shot.pixel(x, y))) {
                        ++fill;
                        label |= QRect(x, y, 1, 1);
                    }
        }
        if (fill < 3000)
            return ::testing::AssertionFailure() << "no label in the bottom-right viewport";
        j.click(label.center(), 3);
        if (!j.waitFor([](const Probe& p) { return !p.items.empty(); }))
            return ::testing::AssertionFailure() << "no menu on the label";
        if (j.probe().viewport == QStringLiteral("View1"))
            return ::testing::AssertionFailure() << "the first viewport became current";
        for (const char* entry : entries)
            if (!j.chooseItem(entry))
                return ::testing::AssertionFailure() << j.why().toStdString();
        return ::testing::AssertionSuccess();
    }
};

TEST_F(MarkupJourney, AStoredMarkupReopensWithItsViewAndTakesAReply) {
    // The model's session idles on the session server: outside a session a
    // markup can be deleted.
    ServiceWorld world;
    ASSERT_TRUE(world.running());
    ASSERT_TRUE(world.addAccount(kEmail, kPassword));
    const fs::path sample = journeyModel("sample");
    ASSERT_FALSE(sample.empty());

    Journey j("MarkupReopensWithItsView");
    // Uploaded once signed in, converted by the service and opened here.
    ASSERT_TRUE(openSignedIn(j, world, sample, kEmail, kPassword));

    ASSERT_TRUE(j.clickButton("Fit All")) << j.why().toStdString();
    const ModelPixels fitted = mainPart(j.screenshot("fitted"));
    ASSERT_GT(fitted.count(), 2000);
    // Turned, and the plate hidden through its menu.
    j.drag(fitted.bounds.center(), fitted.bounds.center() + QPoint(90, 40));
    const ModelPixels turned = mainPart(j.screenshot("turned"));
    j.click(samplePlatePoint(turned), 3);
    ASSERT_TRUE(j.chooseItem("Hidden")) << j.why().toStdString();
    // The label goes where the view was last pressed: right of the model,
    // on the background, with room for the label inside the view.
    const QRect area(QPoint(0, 0), j.view().size());
    const QPoint labelAt(std::min(turned.bounds.right() + 15, area.width() - 330),
                         area.height() - 150);
    j.click(labelAt);
    const QImage written = j.screenshot("written");

    ASSERT_TRUE(j.clickButton("Add Markup")) << j.why().toStdString();
    ASSERT_TRUE(j.waitFor([](const Probe& p) { return p.button(QStringLiteral("OK")); }))
        << "no dialog asks for the text";
    // Once it has come up, its text box has the keys.
    j.screenshotWindow("asked");
    j.type(kText);
    ASSERT_TRUE(j.clickButton("OK")) << j.why().toStdString();
    const ProbeEntry* row = markupRow(j);
    ASSERT_NE(row, nullptr) << "the markup is not listed under \"Markups\"; messages: "
                            << j.probe().messages.join(QStringLiteral(" | ")).toStdString();
    EXPECT_FALSE(row->text.contains(QStringLiteral("..."))) << row->text.toStdString();

    // The view changes: turned the other way.
    const ModelPixels before = mainPart(written);
    j.drag(before.bounds.center(), before.bounds.center() + QPoint(-120, -60));
    const QImage changed = j.screenshot("changed");
    // The model's part of the picture without the tree's rows down to the
    // markup's (its entry is highlighted once chosen); the label is placed
    // beside the model.
    const QRect model = before.bounds.adjusted(-10, -10, 10, 10);
    const QRect rows = model.intersected(QRect(0, 0, 640, rowPoint(j, *row).y() + 16));
    const long modelArea =
        long(model.width()) * model.height() - long(rows.width()) * rows.height();
    auto changedOnModel = [&](const QImage& a, const QImage& b) {
        return changedPixels(a, b, model) - (rows.isEmpty() ? 0 : changedPixels(a, b, rows));
    };
    ASSERT_GT(changedOnModel(written, changed), modelArea / 10)
        << "the drag did not change the view";

    // A click on its entry: the view comes back, and the label with its text.
    j.click(rowPoint(j, *row));
    const QImage reopened = j.screenshot("reopened");
    EXPECT_LT(changedOnModel(written, reopened), modelArea / 50) << "the view did not come back";
    const QRect label(labelAt - QPoint(10, 10), QSize(320, 130));
    EXPECT_GT(countPixels(reopened, label, labelFill), 300 * 110 / 2) << "no label";
    EXPECT_GT(countPixels(reopened, label, [](QRgb c) { return qGray(c) < 80; }), 100)
        << "the label shows no text";

    // A reply written in the open label, sent by its corner.
    j.click(labelAt + QPoint(150, 80));
    ASSERT_TRUE(j.waitFor([](const Probe& p) {
        return p.status == QStringLiteral("Creating new comment...");
    })) << "writing did not start; the status says '"
        << j.probe().status.toStdString() << "'";
    j.type(kReply);
    const QImage replying = j.screenshot("replying");
    // The replies' column keeps off the tree's rows: these are too wide for
    // it to stand beside them, so it starts below them.
    const int rowsEnd = rowsBottom(j);
    const QRect replies(area.width() - 542 - 10, std::max(129, rowsEnd) - 10, 540, 110);
    EXPECT_GT(countPixels(replying, replies, replyFill), 520 * 85 / 2) << "no reply is written";
    EXPECT_LT(countPixels(replying, QRect(area.width() - 542, 0, 520, rowsEnd), replyFill), 200)
        << "the reply covers the tree's rows";
    j.click(QPoint(area.width() - 40, 10));
    // Sent, the markups reloaded: the writing is over.
    ASSERT_TRUE(j.waitFor([](const Probe& p) { return p.status == QStringLiteral("Ready"); }))
        << "the reply was not sent; the status says '" << j.probe().status.toStdString() << "'";
    EXPECT_TRUE(j.probe().messages.isEmpty())
        << j.probe().messages.join(QStringLiteral(" | ")).toStdString();
    // Listed under the markup after the reload: opening it shows the reply.
    const ProbeEntry* again = markupRow(j);
    ASSERT_NE(again, nullptr);
    j.click(rowPoint(j, *again));
    // The replies come with the reopened markup, which may take a moment.
    QImage listed;
    for (int attempt = 0; attempt < 40; ++attempt) {
        listed = j.screenshot("reply-listed");
        if (countPixels(listed, replies, replyFill) > 520 * 85 / 2)
            break;
        usleep(250 * 1000);
    }
    EXPECT_GT(countPixels(listed, replies, replyFill), 520 * 85 / 2) << "the reply is not listed";
    EXPECT_GT(countPixels(listed, replies, [](QRgb c) { return qGray(c) < 80; }), 50)
        << "the reply shows no text";

    // A second markup goes where the user clicks, near the view's right
    // edge, even after a click on the tree; its label is drawn whole, moved
    // in just enough.
    const QPoint edgeAt(area.width() - 60, area.height() - 260);
    j.click(edgeAt);
    const ProbeEntry* first = markupRow(j);
    ASSERT_NE(first, nullptr);
    j.click(rowPoint(j, *first));
    ASSERT_TRUE(j.clickButton("Add Markup")) << j.why().toStdString();
    ASSERT_TRUE(j.waitFor([](const Probe& p) { return p.button(QStringLiteral("OK")); }))
        << "no dialog asks for the text";
    j.type(kEdgeText);
    ASSERT_TRUE(j.clickButton("OK")) << j.why().toStdString();
    const ProbeEntry* edgeRow = markupRow(j, kEdgeText);
    ASSERT_NE(edgeRow, nullptr) << "the second markup is not listed";
    j.click(rowPoint(j, *edgeRow));
    const QImage edge = j.screenshot("right-edge");
    const QRect edgeLabel(area.width() - 300, edgeAt.y(), 300, 110);
    EXPECT_GT(countPixels(edge, edgeLabel, labelFill), 300 * 110 / 2)
        << "no label where the view was clicked";
    // Its right border is the view's last column, whole.
    auto border = [](QRgb c) { return qRed(c) > 230 && qGreen(c) > 170 && qBlue(c) < 90; };
    EXPECT_GT(countPixels(edge, QRect(area.width() - 1, edgeAt.y(), 1, 110), border), 100)
        << "the label's right edge is cut";
    EXPECT_GT(countPixels(edge, QRect(area.width() - 304, edgeAt.y(), 8, 110), border), 100)
        << "the label's left edge is not where it was moved in to";

    // Delete Markup asks first: No keeps it, Yes removes it.
    const QPoint onLabel = edgeLabel.center();
    for (const bool yes : {false, true}) {
        j.click(onLabel, 3);
        ASSERT_TRUE(j.chooseItem("Delete Markup")) << j.why().toStdString();
        ASSERT_TRUE(j.waitFor([](const Probe& p) {
            return !p.messages.isEmpty() &&
                   p.messages.front().startsWith(QStringLiteral("Delete the markup ")) &&
                   p.messages.front().contains(QString::fromUtf8(kEdgeText));
        })) << "deletion does not ask; messages: "
            << j.probe().messages.join(QStringLiteral(" | ")).toStdString();
        j.screenshotWindow(yes ? "delete-asked-again" : "delete-asked");
        ASSERT_TRUE(j.clickButton(yes ? "Yes" : "No")) << j.why().toStdString();
        const QString prefix = QStringLiteral("%1: \"%2").arg(kEmail, kEdgeText);
        if (yes) {
            EXPECT_TRUE(
                j.waitFor([&](const Probe& p) { return p.treeRow(prefix) == nullptr; }, 20000))
                << "Yes did not remove the markup";
        } else {
            EXPECT_TRUE(j.waitFor([](const Probe& p) { return p.messages.isEmpty(); }));
            EXPECT_NE(j.probe().treeRow(prefix), nullptr) << "No removed the markup";
            EXPECT_GT(countPixels(j.screenshot("kept"), edgeLabel, labelFill), 300 * 110 / 2)
                << "No closed the label";
        }
    }
    EXPECT_NE(markupRow(j), nullptr) << "the first markup went as well";
}

// With four viewports shown and another than the first current, a markup's
// status and its deletion work outside a session; in a session deletion is
// refused with the reason, and a status changed in one participant's window
// reaches the other's.
TEST_F(MarkupJourney, StatusAndDeletionWorkFromAnyViewportAndReachTheSession) {
    ServiceWorld world;
    ASSERT_TRUE(world.running());
    ASSERT_TRUE(world.addAccount(kEmail, kPassword));
    ASSERT_TRUE(world.addAccount(kColleague, kPassword));
    const fs::path sample = journeyModel("sample");
    ASSERT_FALSE(sample.empty());

    Journey j("MarkupsFromAnyViewport/author");
    ASSERT_TRUE(openSignedIn(j, world, sample, kEmail, kPassword));
    const QString modelId = j.probe().modelId;
    ASSERT_TRUE(j.clickButton("Fit All")) << j.why().toStdString();
    const QPoint labelAt(j.view().width() - 340, j.view().height() - 150);
    ASSERT_NE(writeMarkup(j, labelAt, kKeepText), nullptr) << "the first markup is not listed";
    ASSERT_NE(writeMarkup(j, labelAt, kDropText), nullptr) << "the second markup is not listed";

    ASSERT_TRUE(anotherViewportCurrent(j));
    j.screenshot("four-viewports");
    ASSERT_TRUE(onLabelMenu(j, kKeepText, {"Markup Status...", "Working"}));
    EXPECT_EQ(checkedStatus(j, kKeepText), QStringLiteral("Working"));
    ASSERT_TRUE(onLabelMenu(j, kDropText, {"Delete Markup"}));
    const auto deletion = [](const Probe& p) {
        return !p.messages.isEmpty() &&
               p.messages.front().startsWith(QStringLiteral("Delete the markup "));
    };
    ASSERT_TRUE(j.waitFor(deletion))
        << "deletion does not ask; messages: "
        << j.probe().messages.join(QStringLiteral(" | ")).toStdString();
    ASSERT_TRUE(j.clickButton("Yes")) << j.why().toStdString();
    const QString dropped = QStringLiteral("%1: \"%2").arg(kEmail, kDropText);
    EXPECT_TRUE(j.waitFor([&](const Probe& p) { return p.treeRow(dropped) == nullptr; }, 20000))
        << "the markup was not deleted; messages: "
        << j.probe().messages.join(QStringLiteral(" | ")).toStdString();

    // A colleague opens the model by its link; its markups are listed there.
    Journey colleague("MarkupsFromAnyViewport/colleague");
    ASSERT_TRUE(openSharedModel(colleague, world, modelId, kEmail, kColleague, kPassword));
    ASSERT_NE(markupRow(colleague, kKeepText), nullptr) << "the colleague sees no markup";
    const QString title =
        QStringLiteral("%1 [%2]").arg(QString::fromStdString(sample.filename().string()), modelId);
    ASSERT_TRUE(startSession(j, colleague, kEmail, title));
    ASSERT_TRUE(colleague.waitFor([](const Probe& p) { return p.coviewing == 1; }));
    ASSERT_TRUE(anotherViewportCurrent(j));

    // In the session the author marks the markup done: the colleague's
    // window says so at once and shows its new status.
    const ProbeEntry* seen = markupRow(colleague, kKeepText);
    ASSERT_NE(seen, nullptr);
    const QRect icon(seen->rect.left() - colleague.view().left() - 30,
                     seen->rect.top() - colleague.view().top(), 28, seen->rect.height());
    const QImage before = colleague.screenshot("before-status");
    ASSERT_TRUE(onLabelMenu(j, kKeepText, {"Markup Status...", "Completed"}));
    EXPECT_TRUE(shows(colleague, QStringLiteral("Markup update from [%1]").arg(kEmail)));
    EXPECT_EQ(checkedStatus(j, kKeepText), QStringLiteral("Completed"));
    QImage after;
    for (int attempt = 0; attempt < 20; ++attempt) {
        after = colleague.screenshot("after-status");
        if (changedPixels(before, after, icon) > 20)
            break;
    }
    EXPECT_GT(changedPixels(before, after, icon), 20)
        << "the colleague's entry keeps its status image";

    // Deletion waits for the session's end, and says so.
    ASSERT_TRUE(onLabelMenu(j, kKeepText, {"Delete Markup"}));
    EXPECT_TRUE(j.waitFor([](const Probe& p) {
        return p.messages.contains(QStringLiteral(
            "Annotations cannot be removed during the co-viewing session.\nPlease remove "
            "comments after the session is terminated."));
    })) << "messages: "
        << j.probe().messages.join(QStringLiteral(" | ")).toStdString();
    j.screenshotWindow("delete-refused");
    ASSERT_TRUE(j.clickButton("OK")) << j.why().toStdString();
    EXPECT_NE(markupRow(j, kKeepText), nullptr) << "the refused deletion removed the markup";
    EXPECT_TRUE(endSession(j));
}

// The window a script opens on a cloud model, signed in with the session the
// script handed over (KORVALA_TOKEN) and no sign-in page typed into: Add
// Markup stores the markup with that account.
TEST_F(MarkupJourney, AMarkupInAWindowAScriptSignedInIsStoredWithItsAccount) {
    ServiceProcess service({"--parser", KORVALA_PARSER});
    ASSERT_TRUE(service.running());
    const fs::path sample = journeyModel("sample");
    ASSERT_FALSE(sample.empty());
    // The script's upload, converted by the service.
    std::ifstream in(sample, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    const std::string token = service.tokenFor(kEmail);
    const Reply uploaded = service.post("/KorvalaServices/UploadStep.aspx", gzipped(content),
                                        {{"Content-Encoding", "gzip"},
                                         {"X-FileName", "sample.step"},
                                         {"X-Fingerprint", cloud::fingerprintOf(content)},
                                         {"Authorization", "Bearer " + token}});
    ASSERT_EQ(uploaded.status, 200) << uploaded.body;
    const std::string lookup =
        body({{"Fingerprint", cloud::fingerprintOf(content)}, {"Email", kEmail}});
    std::string id = "0";
    for (int wait = 0; wait < 600 && id == "0"; ++wait) {
        cloud::ServiceRecords r = service.invoke("modelExists2", lookup);
        id = r.empty() ? "0" : r[0]["ModelID"];
        if (id == "0")
            usleep(200 * 1000);
    }
    ASSERT_NE(id, "0") << "the service did not convert the sample";

    ScopedEnv session("KORVALA_TOKEN", token);
    Journey j("MarkupInAScriptsWindow");
    j.useService(service.port());
    ASSERT_TRUE(j.launch("korvala://" + id)) << j.why().toStdString();
    ASSERT_TRUE(j.modelShown(120000)) << j.why().toStdString();

    const QRect area(QPoint(0, 0), j.view().size());
    const QPoint labelAt(area.width() - 340, area.height() - 150);
    j.click(labelAt);
    ASSERT_TRUE(j.clickButton("Add Markup")) << j.why().toStdString();
    ASSERT_TRUE(j.waitFor([](const Probe& p) { return p.button(QStringLiteral("OK")); }))
        << "no dialog asks for the text";
    j.type(kText);
    ASSERT_TRUE(j.clickButton("OK")) << j.why().toStdString();
    const ProbeEntry* row = markupRow(j);
    ASSERT_NE(row, nullptr) << "the markup is not listed; messages: "
                            << j.probe().messages.join(QStringLiteral(" | ")).toStdString();
    j.screenshot("stored");
    EXPECT_TRUE(j.probe().messages.isEmpty())
        << j.probe().messages.join(QStringLiteral(" | ")).toStdString();

    // Stored on the service as the account's.
    cloud::ServiceRecords stored =
        service.invoke("getAnnotations", body({{"ModelID", id}, {"Email", kEmail}}));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["Author"], kEmail);
    EXPECT_EQ(stored[0]["Text"], kText);
}

}  // namespace
}  // namespace korvala::test
