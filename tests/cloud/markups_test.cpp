// Markups against the reference service: the record as stored and read
// back, new markups and replies, the tree, status and deletion.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "cloud/markups.h"
#include "platform/guid.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/platform/loopback_http_server.h"
#include "tests/platform/scratch.h"

namespace korvala::test {
namespace {

using namespace cloud;

constexpr const char* kOwner = "owner@example.com";

// The control as the markups see it, with values a test sets.
class TestHost final : public IMarkupHost {
public:
    std::string userName() override { return "Ada"; }
    std::string email() override { return kOwner; }
    long long modelId() override { return model; }
    bool isCloudModel() override { return cloudModel; }
    bool offline() override { return isOffline; }
    MarkupView captureView() override { return view; }
    std::vector<std::uint8_t> snapshotJpeg() override { return jpeg; }
    int connectionMode() override { return mode; }
    // The two counters record how often Markups calls back: cancelMarkup and enableCommentTool(2)
    // each raise placingEnded by one, and a successful submit raises refreshes.
    void markupPlacingEnded() override { ++placingEnded; }
    void refresh() override { ++refreshes; }

    // model stays 0 until the fixture stores a model on the service. mode starts idle, which is
    // the only mode the deletion test sees succeed.
    long long model = 0;
    bool cloudModel = true;
    bool isOffline = false;
    MarkupView view;
    std::vector<std::uint8_t> jpeg;
    int mode = kConnectionModeIdle;
    int placingEnded = 0;
    int refreshes = 0;
};

// Nodes live in a map keyed by item handle, and parent 0 marks a root. Handles start at 1, so 0
// never names a real item and can serve as the root's parent.
class TestTree final : public IMarkupTree {
public:
    struct Node {
        Item parent = 0;
        std::string text;
        int image = -1, selectedImage = -1;
    };
    // Scans in handle order and returns the first root with the name. If none exists it makes one,
    // so even a failed load leaves a root behind, as the loading-failure test expects.
    Item findOrCreateRoot(const std::string& name) override {
        for (const auto& [item, node] : nodes) {
            if (node.parent == 0 && node.text == name)
                return item;
        }
        return add(0, name, 0, 0);
    }
    // Removes only nodes whose parent is exactly this item; nodes below those keep their entries.
    void removeChildren(Item parent) override {
        std::erase_if(nodes, [&](const auto& entry) { return entry.second.parent == parent; });
    }
    Item addItem(Item parent, const std::string& text, int image, int selectedImage) override {
        return add(parent, text, image, selectedImage);
    }
    // at() throws std::out_of_range for an unknown handle, so a bad item fails the test instead of
    // quietly adding a node.
    void setItemImage(Item item, int image, int selectedImage) override {
        nodes.at(item).image = image;
        nodes.at(item).selectedImage = selectedImage;
    }
    // Also creates the root when it is missing, and then returns an empty list. Children come back
    // in handle order, which is the order they were added.
    std::vector<Node> childrenOf(const std::string& rootName) {
        std::vector<Node> out;
        const Item root = findOrCreateRoot(rootName);
        for (const auto& [item, node] : nodes) {
            if (node.parent == root)
                out.push_back(node);
        }
        return out;
    }
    std::map<Item, Node> nodes;

private:
    // The pre-increment makes the first handle 1 and every later one larger.
    Item add(Item parent, const std::string& text, int image, int selectedImage) {
        nodes[++next_] = {parent, text, image, selectedImage};
        return next_;
    }
    Item next_ = 0;
};

// Each call is kept as text in the order it happened, so a test can compare the whole sequence,
// including the id that was shown or hidden.
class RecordingBroadcast final : public ICoViewingBroadcast {
public:
    void commentChanged() override { events.push_back("commentChanged"); }
    void showCommentLabel(long long id) override {
        events.push_back("showCommentLabel " + std::to_string(id));
    }
    void hideCommentLabel(long long id) override {
        events.push_back("hideCommentLabel " + std::to_string(id));
    }
    std::vector<std::string> events;
};

// Members are built in declaration order, so messages, host, tree and broadcast already exist when
// markups is built from them.
struct MarkupFixture {
    explicit MarkupFixture(ServiceProcess& service)
        : markups(connectionTo(service, &messages), host, tree, broadcast) {
        // The model id is set only after markups is built; the markups read it through
        // host.modelId().
        host.model = storeModel(service, "stream");
    }
    // Writes a new markup with text and answers its identifier.
    long long write(const std::string& text, double x = 0.25, double y = 0.5) {
        markups.beginMarkup(true, x, y);
        markups.setLabelText(text);
        if (!markups.submitMarkup())
            return 0;
        // Takes the largest id in the map as the one just written, which holds while the service
        // hands out rising ids. A failed submit returns 0, which callers catch with ASSERT_GT(id,
        // 0).
        long long newest = 0;
        for (const auto& [id, entry] : markups.markups())
            newest = std::max(newest, id);
        return newest;
    }

    CollectedMessages messages;
    TestHost host;
    TestTree tree;
    RecordingBroadcast broadcast;
    Markups markups;
};

// Every value is chosen to catch loss in the round trip. 0.1 + 0.2 is not exactly 0.3 as a double,
// -1e-7 and -2e10 test tiny and huge magnitudes, and component names hold &, = and #, which the
// service format uses as separators.
MarkupView fullView() {
    MarkupView v;
    v.displayType = 3;
    v.projectionMode = 4;
    v.scale = 0.1 + 0.2;
    for (int i = 0; i < 16; ++i) {
        v.modelViewMatrix[i] = 0.1f * static_cast<float>(i) - 0.7f;
        v.walkMatrix[i] = 1.0f / static_cast<float>(i + 3);
        v.viewMatrixBackup[i] = -1e-7f * static_cast<float>(i);
    }
    v.component = "Bolt, M6 & washer";
    v.hiddenComponents = {"Housing", "Cover=top"};
    v.transparentComponents = {"Glass #2"};
    v.walkAngle = 0.3f;
    v.sectionPlaneId = 2;
    v.sectionPlaneOffset[0] = 1.5f;
    v.sectionPlaneOffset[1] = -2.25f;
    v.sectionPlaneOffset[2] = 1e-3f;
    v.rotateCenter[0] = 1.0 / 3.0;
    v.rotateCenter[1] = -2e10;
    v.rotateCenter[2] = 0;
    v.fixedAxisVector[0] = 0;
    v.fixedAxisVector[1] = 0.70710677f;
    v.fixedAxisVector[2] = -0.70710677f;
    v.fixedAxisAngle1 = 0.5f;
    v.fixedAxisAngle2 = -1.25f;
    return v;
}

// The text holds the field separators &, =, ### and %-escapes, blank lines, and characters beyond
// ASCII. All of them must come back unchanged.
TEST(Markups, TextWithSpecialCharactersSurvivesTheRoundTrip) {
    ServiceProcess service;
    MarkupFixture f(service);
    const std::string text = "a&b=c #1 ### 100% + x%2Fy\n\nline two ü 漢字";
    // Line feeds typed after the last line start no line.
    const long long id = f.write(text + "\n\n");
    // On failure this prints the first message the markups reported, if there is one.
    ASSERT_GT(id, 0) << (f.messages.texts.empty() ? "" : f.messages.texts[0]);
    EXPECT_EQ(f.markups.markups().at(id).record.text, text);
    EXPECT_EQ(f.markups.markups().at(id).record.author, kOwner);
    EXPECT_TRUE(f.messages.texts.empty());
}

TEST(Markups, EveryViewFieldIsStoredAndReadBack) {
    struct Case {
        const char* name;
        bool sectionView;
    };
    for (const Case c : {Case{"section view on", true}, Case{"section view off", false}}) {
        // Each case gets its own service, so the two markups never share an id space.
        ServiceProcess service;
        MarkupFixture f(service);
        f.host.view = fullView();
        f.host.view.sectionViewOn = c.sectionView;
        // The label position is given as fractions. The expectations at 190–191 show how it is
        // stored.
        const long long id = f.write("view\n", 0.123456789, -0.5);
        ASSERT_GT(id, 0) << c.name;
        const MarkupView& v = f.host.view;
        const MarkupRecord& r = f.markups.markups().at(id).record;
        EXPECT_EQ(r.displayType, v.displayType) << c.name;
        EXPECT_EQ(r.projectionMode, 4) << c.name;
        EXPECT_EQ(r.scale, v.scale) << c.name;
        EXPECT_EQ(r.modelViewMatrix, v.modelViewMatrix) << c.name;
        EXPECT_EQ(r.walkMatrix, v.walkMatrix) << c.name;
        EXPECT_EQ(r.viewMatrixBackup, v.viewMatrixBackup) << c.name;
        EXPECT_EQ(r.component, v.component) << c.name;
        EXPECT_EQ(r.hiddenComponents, v.hiddenComponents) << c.name;
        EXPECT_EQ(r.transparentComponents, v.transparentComponents) << c.name;
        // The position is stored scaled by 100000 and cut toward zero: 0.123456789 gives
        // 12345.6789, which becomes 12345 (rounding would give 12346), and -0.5 gives -50000.
        EXPECT_EQ(r.labelX, 12345) << c.name;
        EXPECT_EQ(r.labelY, -50000) << c.name;
        // walkAngle and the other float fields come back in a wider type. They are cast to float
        // so an exact float round trip is what is checked.
        EXPECT_EQ(static_cast<float>(r.walkAngle), v.walkAngle) << c.name;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(r.rotateCenter[i], v.rotateCenter[i]) << c.name;
            EXPECT_EQ(static_cast<float>(r.fixedAxisVector[i]), v.fixedAxisVector[i]) << c.name;
        }
        EXPECT_EQ(static_cast<float>(r.fixedAxisAngle1), v.fixedAxisAngle1) << c.name;
        EXPECT_EQ(static_cast<float>(r.fixedAxisAngle2), v.fixedAxisAngle2) << c.name;
        // sectionViewOn is read back as sectionToolOn, and the measurement tool stays off in both
        // cases.
        EXPECT_EQ(r.sectionToolOn, c.sectionView) << c.name;
        EXPECT_FALSE(r.measurementToolOn) << c.name;
        if (c.sectionView) {
            EXPECT_EQ(r.planeId, 2) << c.name;
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(static_cast<float>(r.planeOffset[i]), v.sectionPlaneOffset[i]) << c.name;
        } else {
            // Without the section view the plane fields read back as zero.
            EXPECT_EQ(r.planeId, 0) << c.name;
            EXPECT_EQ(r.planeOffset[0], 0) << c.name;
        }
    }
}

// No service is involved: markupBody builds the request fields from the view and parseFields
// splits them back, so only the sending format is checked.
TEST(Markups, SectionFieldsAreSentOnlyWithTheSectionView) {
    MarkupView view = fullView();
    for (const bool on : {true, false}) {
        view.sectionViewOn = on;
        ServiceRecord fields = parseFields(markupBody(view));
        // The method name depends on sectionViewOn alone.
        EXPECT_STREQ(markupMethod(view), on ? "addAnnotationWithSectionView" : "addAnnotation");
        for (const char* key : {"SectionPlaneID", "SectionPlaneOffset1", "SectionPlaneOffset2",
                                "SectionPlaneOffset3", "MeasurementToolOn"}) {
            EXPECT_EQ(fields.count(key), on ? 1u : 0u) << key << " with section view " << on;
        }
        // These two fields are sent whether or not the section view is on.
        EXPECT_EQ(fields.count("ViewMatrixBackup"), 1u);
        EXPECT_EQ(fields.count("FixedAxisAngle2"), 1u);
    }
}

TEST(Markups, SubmittingANewMarkupUploadsTheSnapshotAndTellsTheOthers) {
    ServiceProcess service;
    MarkupFixture f(service);
    // The bytes are compared verbatim with what the service serves back, without interpreting
    // them.
    f.host.jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
    const long long id = f.write("with picture\n");
    ASSERT_GT(id, 0);
    ServiceRecords stored =
        service.invoke("getAnnotations", "ModelID=" + std::to_string(f.host.model));
    const std::string url = stored.at(0)["SnapshotURL"];
    // rfind with position 0 is a prefix test: the URL must start with the service base, and the
    // rest is the path fetched next.
    ASSERT_EQ(url.rfind(service.baseUrl(), 0), 0u) << url;
    EXPECT_EQ(service.get(url.substr(service.baseUrl().size())).body,
              std::string(f.host.jpeg.begin(), f.host.jpeg.end()));
    // A new markup sends only commentChanged, with no label shown or hidden.
    EXPECT_EQ(f.broadcast.events, std::vector<std::string>{"commentChanged"});
    // A successful submit closes the open label.
    EXPECT_FALSE(f.markups.openLabel().has_value());
    EXPECT_GE(f.host.refreshes, 1);
}

TEST(Markups, RepliesAreAttachedToTheirMarkup) {
    ServiceProcess service;
    MarkupFixture f(service);
    const long long first = f.write("first\n");
    const long long second = f.write("second\n");
    ASSERT_GT(second, first);
    // In host mode the reply first hides the open markup's label for the others and then announces
    // the change, as the event order below checks.
    f.host.mode = kConnectionModeHost;
    f.broadcast.events.clear();

    // openMarkup returns the record for a known id and nullptr for an unknown one (see 271).
    ASSERT_NE(f.markups.openMarkup(first), nullptr);
    ASSERT_TRUE(f.markups.beginReply());
    f.markups.setLabelText("re: & = # %");
    ASSERT_TRUE(f.markups.submitMarkup());
    EXPECT_EQ(
        f.broadcast.events,
        (std::vector<std::string>{"hideCommentLabel " + std::to_string(first), "commentChanged"}));
    ASSERT_EQ(f.markups.markups().at(first).replies.size(), 1u);
    EXPECT_EQ(f.markups.markups().at(first).replies[0].text, "re: & = # %");
    EXPECT_TRUE(f.markups.markups().at(second).replies.empty());
    // Replies are not entries of the tree.
    EXPECT_EQ(f.tree.childrenOf(kMarkupsRoot).size(), 2u);

    // The open label shows the markup with its replies.
    const MarkupRecord* open = f.markups.openMarkup(first);
    ASSERT_NE(open, nullptr);
    ASSERT_EQ(f.markups.openLabel()->replies.size(), 1u);
    EXPECT_EQ(f.markups.openLabel()->replies[0].text, "re: & = # %");
    EXPECT_EQ(f.markups.openMarkup(12345), nullptr);
}

TEST(Markups, AReplyListedBeforeItsMarkupIsStillAttached) {
    // Records are split by ###, fields by & and key from value by =. SubAnnotation=1 marks a
    // reply, tied to its markup by AnnotationID. Reply 9 comes before markup 7 but is still
    // attached, in listing order. Reply 10 names markup 8, which is not listed, so it appears
    // nowhere.
    const std::string answer =
        "SubAnnotation=1&AnnotationID=7&RealID=9&Author=b&Text=early###"
        "SubAnnotation=0&AnnotationID=7&RealID=7&Author=a&Text=markup&Status=1###"
        "SubAnnotation=1&AnnotationID=8&RealID=10&Author=c&Text=orphan###"
        "SubAnnotation=1&AnnotationID=7&RealID=11&Author=d&Text=late###";
    // Every request gets the same canned answer, whatever it asks.
    LoopbackHttpServer server([&](const HttpExchange&, HttpReply& reply) { reply.body = answer; });
    CollectedMessages messages;
    TestHost host;
    host.model = 3;
    TestTree tree;
    NoCoViewingBroadcast broadcast;
    Markups markups(connectionTo(server.port(), &messages), host, tree, broadcast);
    markups.updateAnnotationsInTree();
    ASSERT_EQ(markups.markups().size(), 1u);
    const MarkupEntry& entry = markups.markups().at(7);
    ASSERT_EQ(entry.replies.size(), 2u);
    EXPECT_EQ(entry.replies[0].text, "early");
    EXPECT_EQ(entry.replies[1].text, "late");
    // Only the markup gets a tree entry; the two replies do not.
    EXPECT_EQ(tree.childrenOf(kMarkupsRoot).size(), 1u);
    EXPECT_TRUE(messages.texts.empty());
}

// At most 15 characters are shown, counted as characters and not bytes. The umlaut case is 32
// bytes of UTF-8 and is still cut after 15 characters. Trailing line feeds are dropped, and a
// break inside the text, CR LF or LF alike, becomes one space.
TEST(Markups, TreeTextsCutLongTextsAndShowTheStatus) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"15 characters", "123456789012345", "123456789012345"},
        {"16 characters", "1234567890123456", "123456789012345..."},
        {"16 characters beyond ASCII", "äöüäöüäöüäöüäöüß", "äöüäöüäöüäöüäöü..."},
        {"empty", "", ""},
        // Stored with a line feed after each line, as older viewers did.
        {"15 characters and a line feed", "123456789012345\n", "123456789012345"},
        {"two lines", "ab\r\ncd\n", "ab cd"},
    };
    for (const Case& c : cases) {
        MarkupRecord r;
        r.author = "ada@example.com";
        r.text = c.text;
        // The creation date is copied verbatim after "at".
        r.creationDate = "2026-12-13 04:00:00";
        EXPECT_EQ(markupTreeText(r), "ada@example.com: \"" + c.shown + "\" at 2026-12-13 04:00:00")
            << c.name;
    }

    ServiceProcess service;
    MarkupFixture f(service);
    const long long id = f.write("1234567890123456");
    ASSERT_GT(id, 0);
    const auto items = f.tree.childrenOf(kMarkupsRoot);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text.rfind(std::string(kOwner) + ": \"123456789012345...\" at ", 0), 0u)
        << items[0].text;
    // A fresh markup shows image 8. Each status adds its value to that index for both the normal
    // and the selected image.
    EXPECT_EQ(items[0].image, 8);

    // The loop ends with kStatusNew, so the last step returns the markup to its starting status.
    for (const int status : {kStatusWorking, kStatusCompleted, kStatusNew}) {
        ASSERT_NE(f.markups.openMarkup(id), nullptr);
        ASSERT_TRUE(f.markups.setMarkupStatus(status));
        const IMarkupTree::Item item = f.markups.markups().at(id).item;
        EXPECT_EQ(f.tree.nodes.at(item).image, 8 + status);
        EXPECT_EQ(f.tree.nodes.at(item).selectedImage, 8 + status);
        // The service keeps it: a reload shows the same image.
        f.markups.updateAnnotationsInTree();
        EXPECT_EQ(f.tree.childrenOf(kMarkupsRoot).at(0).image, 8 + status);
    }
    // Status 3 is refused.
    EXPECT_FALSE(f.markups.setMarkupStatus(3));
}

TEST(Markups, DeletionIsRefusedOutsideIdle) {
    ServiceProcess service;
    MarkupFixture f(service);
    const long long id = f.write("to delete\n");
    ASSERT_GT(id, 0);
    // Each mode in the list refuses deletion with exactly one message and one caption. The
    // messages are cleared each time so the count is per mode.
    for (const int mode : {1, 2, 3, 5, 6, 7, 8, 9}) {
        f.messages.texts.clear();
        f.host.mode = mode;
        ASSERT_NE(f.markups.openMarkup(id), nullptr);
        EXPECT_FALSE(f.markups.deleteMarkup()) << mode;
        ASSERT_EQ(f.messages.texts.size(), 1u) << mode;
        EXPECT_EQ(f.messages.texts[0],
                  "Annotations cannot be removed during the co-viewing session.\nPlease remove "
                  "comments after the session is terminated.");
        EXPECT_EQ(f.messages.captions[0], "Korvala");
    }
    // The refused attempts left the stored markup in place.
    EXPECT_EQ(service.invoke("getAnnotations", "ModelID=" + std::to_string(f.host.model)).size(),
              1u);

    f.messages.texts.clear();
    f.host.mode = kConnectionModeIdle;
    ASSERT_NE(f.markups.openMarkup(id), nullptr);
    // In idle mode deletion removes the markup from the map, from the tree and from the service,
    // with no message.
    EXPECT_TRUE(f.markups.deleteMarkup());
    EXPECT_TRUE(f.messages.texts.empty());
    EXPECT_TRUE(f.markups.markups().empty());
    EXPECT_TRUE(f.tree.childrenOf(kMarkupsRoot).empty());
    EXPECT_TRUE(
        service.invoke("getAnnotations", "ModelID=" + std::to_string(f.host.model)).empty());
}

TEST(Markups, BeginMarkupHeadsTheLabelWithUserAndTime) {
    // Fixing TZ makes the local-time formatting deterministic. tzset makes the C library read the
    // new TZ value before formatting.
    ScopedEnv tz("TZ", "UTC");
    tzset();
    // Time 0 is the Unix epoch, shown with the weekday and a fixed layout.
    EXPECT_EQ(markupTimeText(0), "At Thursday, January 01, 1970 00:00:00");
    EXPECT_EQ(markupTimeText(1797134706), "At Sunday, December 13, 2026 04:05:06");

    ServiceProcess service;
    MarkupFixture f(service);
    // The fourth argument is the creation time in seconds. The header is the user name, a line
    // feed, and markupTimeText of that time.
    f.markups.beginMarkup(true, 0.1, 0.2, 0);
    ASSERT_TRUE(f.markups.openLabel().has_value());
    EXPECT_EQ(f.markups.openLabel()->markup.header, "Ada\nAt Thursday, January 01, 1970 00:00:00");
    // A new, unsaved label carries a temporary id that parses as a GUID.
    EXPECT_TRUE(platform::Guid::parse(f.markups.openLabel()->temporaryId).has_value());
    // Placing off: the open label is closed and none is started.
    f.markups.beginMarkup(false, 0.1, 0.2, 0);
    EXPECT_FALSE(f.markups.openLabel().has_value());
}

TEST(Markups, TheCommentToolCodesDriveTheLabel) {
    ServiceProcess service;
    MarkupFixture f(service);
    // Code 1 opens a label only while placing is on; with placing off it returns false. Code 0
    // submits the open label and stores it.
    EXPECT_TRUE(f.markups.enableCommentTool(1, true, 0.5, 0.5));
    f.markups.setLabelText("by code\n");
    EXPECT_TRUE(f.markups.enableCommentTool(0));
    EXPECT_EQ(f.markups.markups().size(), 1u);
    EXPECT_FALSE(f.markups.enableCommentTool(1, false, 0.5, 0.5));
    EXPECT_TRUE(f.markups.enableCommentTool(1, true, 0.5, 0.5));
    // Code 3 closes the label without calling markupPlacingEnded, while code 2 closes it and calls
    // it once.
    EXPECT_TRUE(f.markups.enableCommentTool(3));
    EXPECT_FALSE(f.markups.openLabel().has_value());
    EXPECT_EQ(f.host.placingEnded, 0);
    EXPECT_TRUE(f.markups.enableCommentTool(1, true, 0.5, 0.5));
    EXPECT_TRUE(f.markups.enableCommentTool(2));
    EXPECT_FALSE(f.markups.openLabel().has_value());
    EXPECT_EQ(f.host.placingEnded, 1);
    // Code 0 with no open label and the unknown code 4 both return false and store nothing.
    EXPECT_FALSE(f.markups.enableCommentTool(0));  // nothing open
    EXPECT_FALSE(f.markups.enableCommentTool(4));
    EXPECT_EQ(f.markups.markups().size(), 1u);
}

// Cancel drops the unsaved label, ends placing once, and announces a change. The markup stored
// earlier is kept.
TEST(Markups, CancelDiscardsTheLabelAndReloads) {
    ServiceProcess service;
    MarkupFixture f(service);
    f.write("kept\n");
    f.markups.beginMarkup(true, 0.5, 0.5);
    f.markups.setLabelText("thrown away");
    f.broadcast.events.clear();
    f.markups.cancelMarkup();
    EXPECT_FALSE(f.markups.openLabel().has_value());
    EXPECT_EQ(f.host.placingEnded, 1);
    EXPECT_EQ(f.broadcast.events, std::vector<std::string>{"commentChanged"});
    EXPECT_EQ(f.markups.markups().size(), 1u);
}

TEST(Markups, AFailedSubmissionKeepsTheLabelAndItsText) {
    CollectedMessages messages;
    TestHost host;
    host.model = 1;
    TestTree tree;
    RecordingBroadcast broadcast;
    // Nothing listens on closedPort(), so the submit fails at the connection.
    Markups markups(connectionTo(closedPort(), &messages), host, tree, broadcast);
    markups.beginMarkup(true, 0.5, 0.5);
    markups.setLabelText("precious words");
    EXPECT_FALSE(markups.submitMarkup());
    // After the failure the label stays open with its text, so it can be submitted again. Nothing
    // is broadcast.
    ASSERT_TRUE(markups.openLabel().has_value());
    EXPECT_EQ(markups.openLabel()->markup.text, "precious words");
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0].rfind("Internet connection failed:", 0), 0u) << messages.texts[0];
    EXPECT_TRUE(broadcast.events.empty());
}

TEST(Markups, LoadingFailureKeepsTheRootAndSaysSo) {
    CollectedMessages messages;
    TestHost host;
    host.model = 1;
    TestTree tree;
    NoCoViewingBroadcast broadcast;
    Markups markups(connectionTo(closedPort(), &messages), host, tree, broadcast);
    // The failed load reports one message, and the tree holds only the root it created.
    markups.updateAnnotationsInTree();
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0].rfind("Unable to connect Halvorn Cloud Service: ", 0), 0u);
    EXPECT_EQ(tree.nodes.size(), 1u);
    EXPECT_EQ(tree.nodes.begin()->second.text, kMarkupsRoot);

    // Offline, or no cloud model: nothing is asked at all.
    messages.texts.clear();
    // Offline, or with a model that is not a cloud model, no request is made. So the closed port
    // produces no further message.
    host.isOffline = true;
    markups.updateAnnotationsInTree();
    host.isOffline = false;
    host.cloudModel = false;
    markups.updateAnnotationsInTree();
    EXPECT_TRUE(messages.texts.empty());
}

}  // namespace
}  // namespace korvala::test
