// Opening files the user picked: a file that cannot be shown says which file
// and why, and a build tree started without settings finds its own parser.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include "tests/journey/journey.h"
#include "tests/journey/picture.h"

namespace korvala::test {
namespace {

namespace fs = std::filesystem;

// The first line of every expected message, followed by a blank line, the file's path and the
// cause.
const QString kFatal = QStringLiteral("Fatal model parsing error, cannot open file.");

// Runs the model maker with --box into folder/box.step, discarding its output, and answers the
// empty path when the command exits non-zero.
fs::path boxFile(const fs::path& folder) {
    const fs::path file = folder / "box.step";
    const std::string command =
        std::string(KORVALA_MKMODEL) + " --box '" + file.string() + "' >/dev/null";
    return std::system(command.c_str()) == 0 ? file : fs::path();
}

// An IGES file of one line and nothing else, 80-column records.
std::string curveOnlyIges() {
    // Pads or cuts the text to 72 columns, then adds the section letter and the number
    // right-aligned in 7 columns, making 80 columns before the newline; number 1 gives six spaces
    // then "1".
    auto record = [](std::string text, char section, int number) {
        text.resize(72, ' ');
        const std::string n = std::to_string(number);
        return text + section + std::string(7 - n.size(), ' ') + n + "\n";
    };
    // Right-aligns each value in 8 columns; nine values fill exactly 72, an empty value gives 8
    // spaces, and "00000000" needs no padding.
    auto fields = [](std::initializer_list<const char*> values) {
        std::string out;
        for (const char* v : values)
            out += std::string(8 - std::string(v).size(), ' ') + v;
        return out;
    };
    // The last record's counts match the records above it: 1 S, 2 G, 2 D and 1 P. In the P record,
    // 23 characters of data plus 41 spaces plus the 8-column "1" make exactly 72, so record() adds
    // no padding there.
    return record("A line alone.", 'S', 1) +
           record("1H,,1H;,4HLINE,8HLINE.IGS,4HTEST,4HTEST,32,38,6,308,15,4HLINE,1.,2,2HMM,1,", 'G',
                  1) +
           record("0.01,15H20260101.000000,0.001,10.,4HTEST,4HTEST,11,0,", 'G', 2) +
           record(fields({"110", "1", "0", "0", "0", "0", "0", "0", "00000000"}), 'D', 1) +
           record(fields({"110", "0", "0", "1", "0", "", "", "", "0"}), 'D', 2) +
           record("110,0.,0.,0.,10.,5.,0.;" + std::string(41, ' ') + "       1", 'P', 1) +
           record("S      1G      2D      2P      1", 'T', 1);
}

// One case of the parameterised test: name labels its folder and test, make builds the file, and
// cause is the expected last line of the message.
struct BadFile {
    const char* name;
    // Makes the file in the folder and answers its path.
    std::function<fs::path(const fs::path&)> make;
    const char* cause;
};

// Each maker returns a path even when it writes nothing; "Missing" creates no file at all.
const BadFile kBadFiles[] = {
    {"Missing", [](const fs::path& d) { return d / "nowhere.stp"; }, "No such file."},
    {"Empty",
     [](const fs::path& d) {
         // Flushing the temporary stream creates a file of zero bytes.
         std::ofstream(d / "empty.stp").flush();
         return d / "empty.stp";
     },
     "The file is empty."},
    {"TextRenamed",
     [](const fs::path& d) {
         std::ofstream(d / "notes.stp") << "Shopping list\nbolts, nuts\n";
         return d / "notes.stp";
     },
     "Not a STEP or IGES file."},
    {"TruncatedStep",
     [](const fs::path& d) {
         // If the maker fails, the empty path is returned and the test stops at its ASSERT_FALSE
         // on it; otherwise halving the size cuts off the file's end.
         const fs::path box = boxFile(d);
         if (!box.empty())
             fs::resize_file(box, fs::file_size(box) / 2);
         return box;
     },
     "The file is cut short (no END-ISO-10303-21; line at its end)."},
    {"CurvesAloneIges",
     [](const fs::path& d) {
         std::ofstream(d / "line.igs") << curveOnlyIges();
         return d / "line.igs";
     },
     "The file holds no surfaces that can be tessellated."},
};

// Skips every case where the X server, program or parser is unavailable.
class BadFileJourney : public testing::TestWithParam<BadFile> {
protected:
    void SetUp() override {
        if (!Journey::available())
            GTEST_SKIP() << "no Xvfb here";
    }
};

// The message names the file and the parser's reason; OK ends the program
// with a failure status and no window.
TEST_P(BadFileJourney, MessageNamesTheFileAndTheCause) {
    // The name gives each case its own folder, which the Journey constructor wipes and creates, so
    // make writes into an empty folder.
    Journey j(QStringLiteral("BadFile") + QString::fromLatin1(GetParam().name));
    const fs::path file = GetParam().make(j.folder());
    ASSERT_FALSE(file.empty());
    // launch() rather than open(), because open() would wait for a model that never appears.
    ASSERT_TRUE(j.launch(file)) << j.why().toStdString();
    // Waits up to 60000 ms for any message; a failure points at the program's log.
    ASSERT_TRUE(j.waitFor([](const Probe& p) { return !p.messages.isEmpty(); }, 60000))
        << "no message box; see " << j.folder() / "program.log";
    // Multi-line equality works because readProbeFile turns the probe's "\n" escapes back into
    // newlines.
    const QString expected = kFatal + QStringLiteral("\n\n") +
                             QString::fromStdString(file.string()) + QStringLiteral("\n") +
                             QString::fromUtf8(GetParam().cause);
    EXPECT_EQ(j.probe().messages.front().toStdString(), expected.toStdString());
    // Exactly one dialog, titled Korvala.
    EXPECT_EQ(j.probe().dialogs, QStringList{QStringLiteral("Korvala")});
    j.screenshotWindow(QStringLiteral("message"));
    ASSERT_TRUE(j.clickButton(QStringLiteral("OK"))) << j.why().toStdString();
    // Expects exit status 1; waitForExit answers nullopt on a signal or after 10000 ms, which also
    // fails this check.
    EXPECT_EQ(j.waitForExit(10000), std::optional<int>(1));
}

// Names each case by its param, for example
// "Files/BadFileJourney.MessageNamesTheFileAndTheCause/Empty".
INSTANTIATE_TEST_SUITE_P(Files, BadFileJourney, testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// Started from the build tree with no settings at all, the program finds the
// parser built beside it and shows the model.
TEST(FileJourney, BuildTreeWithoutSettingsFindsItsParser) {
    if (!Journey::available())
        GTEST_SKIP() << "no Xvfb here";
    Journey j(QStringLiteral("BuildTreeWithoutSettings"));
    const fs::path box = boxFile(j.folder());
    ASSERT_FALSE(box.empty());
    // With false, launch writes no [Parser] section into the machine settings.
    ASSERT_TRUE(j.launch(box, /*parserSetting=*/false)) << j.why().toStdString();
    // Stops on either success or a message, so a failure ends the wait early and the checks below
    // tell which one happened.
    const bool shown = j.waitFor(
        [](const Probe& p) { return (p.control == 2 && p.frames > 0) || !p.messages.isEmpty(); },
        60000);
    ASSERT_TRUE(shown) << "see " << j.folder() / "program.log";
    EXPECT_TRUE(j.probe().messages.isEmpty())
        << j.probe().messages.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(j.probe().control, 2);
    EXPECT_GT(j.probe().frames, 0);
}

// The selection marker's orange.
bool markerOrange(QRgb c) {
    // Strong red, middling green, little blue; the marker's pixels, counted over the whole image.
    return qRed(c) > 200 && qGreen(c) > 90 && qGreen(c) < 190 && qBlue(c) < 70;
}

// After a click on a part the view shows the tree, the name tag and the
// marker; the snapshot copied and the one saved beside the model show the
// model alone, and the status bar says where each went.
TEST(FileJourney, SnapshotIsTheModelAloneCopiedAndSavedBesideTheModel) {
    if (!Journey::available())
        GTEST_SKIP() << "no Xvfb here";
    Journey j(QStringLiteral("SnapshotCopiedAndSaved"));
    const fs::path model = j.folder() / "sample.step";
    ASSERT_EQ(
        std::system((std::string(KORVALA_MKMODEL) + " --sample '" + model.string() + "' >/dev/null")
                        .c_str()),
        0);
    ASSERT_TRUE(j.open(model)) << j.why().toStdString();
    ASSERT_TRUE(j.clickButton(QStringLiteral("Fit All"))) << j.why().toStdString();
    const QImage before = j.screenshot(QStringLiteral("before"));
    const ModelPixels parts = mainPart(before);
    // Fewer than 1000 model pixels would make the later half-count check meaningless.
    ASSERT_GT(parts.count(), 1000);
    // The bounds are relative to the view, as click() adds the view's corner.
    j.click(parts.bounds.center());
    const QImage view = j.screenshot(QStringLiteral("selected"));
    ASSERT_GT(countPixels(view, {}, markerOrange), 20) << "the view shows the marker";
    // The tree sits in the view's top-left 110 x 150 pixels; more than 50 dark pixels there show
    // it.
    const QRect tree(0, 0, 110, 150);
    ASSERT_GT(countPixels(view, tree, [](QRgb c) { return luminance(c) < 100; }), 50)
        << "and the tree";

    ASSERT_TRUE(j.clickButton(QStringLiteral("Take Snapshot"))) << j.why().toStdString();
    EXPECT_TRUE(j.waitFor([](const Probe& p) {
        return p.status == QStringLiteral("Snapshot copied to the clipboard.");
    })) << j.probe().status.toStdString();

    ASSERT_TRUE(j.clickButton(QStringLiteral("Save Snapshot As"))) << j.why().toStdString();
    ASSERT_TRUE(j.waitFor([](const Probe& p) {
        return p.dialogs.contains(QStringLiteral("Save Snapshot As"));
    })) << "no file dialog";
    j.screenshotWindow(QStringLiteral("dialog"));
    // Accepts the dialog's proposed name; the status check below expects sample.png beside the
    // model.
    ASSERT_TRUE(j.clickButton(QStringLiteral("Save"))) << j.why().toStdString();
    const fs::path saved = j.folder() / "sample.png";
    EXPECT_TRUE(j.waitFor([&](const Probe& p) {
        return p.status ==
               QStringLiteral("Snapshot saved to %1.").arg(QString::fromStdString(saved.string()));
    })) << j.probe().status.toStdString();
    const QImage picture(QString::fromStdString(saved.string()));
    ASSERT_FALSE(picture.isNull()) << saved;
    // The window may run past the screen's edge, where the screenshot stops.
    EXPECT_EQ(picture.height(), view.height());
    EXPECT_GE(picture.width(), view.width());
    EXPECT_EQ(countPixels(picture, {}, markerOrange), 0) << "no marker";
    // The top-left pixel is taken as the background; tree and name-tag areas must hold nothing
    // else.
    const QRgb corner = picture.pixel(0, 0);
    EXPECT_EQ(countPixels(picture, tree, [&](QRgb c) { return c != corner; }), 0) << "no tree";
    // The name tag's area: the top-right 60 x 22 pixels.
    EXPECT_EQ(countPixels(picture, QRect(picture.width() - 60, 0, 60, 22),
                          [&](QRgb c) { return c != corner; }),
              0)
        << "no name tag";
    // More than half as many non-background pixels as the model covered on screen.
    EXPECT_GT(countPixels(picture, {}, [&](QRgb c) { return c != corner; }), parts.count() / 2)
        << "the model is in the picture";
}

}  // namespace
}  // namespace korvala::test
