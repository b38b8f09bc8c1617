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

#include <QRect>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/coviewing/loopback.h"
#include "tests/journey/journey.h"
#include "tests/journey/journey_test.h"
#include "tests/journey/picture.h"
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
};

TEST_F(MarkupJourney, AStoredMarkupReopensWithItsViewAndTakesAReply) {
    // The model's session idles on the session server: outside a session a
    // markup can be deleted.
    SessionServerProcess sessions;
    ASSERT_TRUE(sessions.running());
    ServiceProcess service({"--parser", KORVALA_PARSER, "--session-server",
                            "127.0.0.1:" + std::to_string(sessions.port())});
    ASSERT_TRUE(service.running());
    // The user has an account and signs in with it in the window.
    const Reply registered = service.postSignInForm(
        {{"Action", "Register"}, {"Email", kEmail}, {"Password", kPassword}});
    ASSERT_EQ(registered.status, 200) << registered.body;
    const fs::path sample = journeyModel("sample");
    ASSERT_FALSE(sample.empty());

    Journey j("MarkupReopensWithItsView");
    j.useService(service.port());
    ASSERT_TRUE(j.launch(sample)) << j.why().toStdString();
    // The dashboard asks for the sign-in first.
    ASSERT_TRUE(j.waitFor(
        [](const Probe& p) { return p.page.contains(QStringLiteral("/Login.aspx")); }, 90000))
        << "no sign-in page; the browser shows '" << j.probe().page.toStdString() << "'";
    j.click(QPoint(4, 4));
    j.key("Tab");
    j.type(kEmail);
    j.key("Tab");
    j.type(kPassword);
    j.key("Return");
    ASSERT_TRUE(j.waitFor([](const Probe& p) { return p.account.contains(kEmail); }, 30000))
        << "not signed in: '" << j.probe().account.toStdString() << "'";
    // Uploaded, converted by the service and opened in this window.
    ASSERT_TRUE(j.modelShown(240000)) << j.why().toStdString();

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
