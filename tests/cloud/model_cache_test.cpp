// The fingerprint index "Cache" and the cache lookup.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "cloud/model_cache.h"
#include "tests/cloud/cloud_test_support.h"
#include "tests/platform/scratch.h"

namespace korvala::test {
namespace {

using namespace cloud;

// Saving writes each entry as a fingerprint line followed by its identifier line, in key order,
// with no newline after the last pair; the inner block ends the first cache so that a second one
// loads the file fresh.
TEST(ModelCache, EntriesReadBackAsWritten) {
    ScratchFolder folder;
    CollectedMessages messages;
    {
        ModelCache cache(folder.path(), &messages);
        ASSERT_TRUE(cache.load());  // no file yet: empty
        cache.insert("A", 5);
        cache.insert("B", 7);
        // Inserting new pairs marks the cache dirty, and a successful save clears the mark.
        EXPECT_TRUE(cache.dirty());
        ASSERT_TRUE(cache.save());
        EXPECT_FALSE(cache.dirty());
    }
    EXPECT_EQ(readFile(folder.path() / "Cache"), "A\n5\nB\n7");
    ModelCache back(folder.path(), &messages);
    ASSERT_TRUE(back.load());
    EXPECT_EQ(back.entries(), (std::map<std::string, long long>{{"A", 5}, {"B", 7}}));
    EXPECT_TRUE(messages.texts.empty());
    // No temporary file is left beside it.
    EXPECT_EQ(folder.files().size(), 1u);
}

// Each case writes a damaged index and expects load to fail with exactly one fatal message,
// keeping only the pairs read before the bad line; for example "A\n5\nB\nseven" keeps A=5 and
// drops B.
TEST(ModelCache, ACorruptedIndexShowsTheFatalCacheMessage) {
    struct Case {
        const char* name;
        std::string content;
        std::map<std::string, long long> kept;
    };
    const Case cases[] = {
        {"identifier not a number", "A\n5\nB\nseven", {{"A", 5}}},
        {"fingerprint without identifier", "A\n5\nB", {{"A", 5}}},
        {"negative identifier", "A\n-5", {}},
        {"identifier too large", "A\n99999999999999999999999", {}},
        {"binary garbage", std::string("\x01\xFF\x00\x80zz\n\x7F", 8), {}},
    };
    for (const Case& c : cases) {
        ScratchFolder folder;
        // Binary mode writes the embedded zero and high bytes to the file as given.
        std::ofstream(folder.path() / "Cache", std::ios::binary) << c.content;
        CollectedMessages messages;
        ModelCache cache(folder.path(), &messages);
        EXPECT_FALSE(cache.load()) << c.name;
        ASSERT_EQ(messages.texts.size(), 1u) << c.name;
        EXPECT_EQ(messages.texts[0], "Fatal cache error occurred. Please contact Korvala support.")
            << c.name;
        EXPECT_EQ(messages.captions[0], "Korvala");
        EXPECT_EQ(cache.entries(), c.kept) << c.name;
    }
}

// Save goes through the temporary file .Cache.new; when that cannot be opened it reports "File
// open error" and the cache stays dirty, so its entries are still marked unsaved.
TEST(ModelCache, AnUnwritableIndexShowsFileOpenError) {
    ScratchFolder folder;
    // A folder named like the index's temporary file cannot be opened as a file.
    std::filesystem::create_directory(folder.path() / ".Cache.new");
    CollectedMessages messages;
    ModelCache cache(folder.path(), &messages);
    cache.insert("A", 5);
    EXPECT_FALSE(cache.save());
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], "File open error");
    EXPECT_TRUE(cache.dirty());
}

// lookup returns an identifier only when Models/<id> exists under the cache folder, and 0
// otherwise, for known and unknown fingerprints alike.
TEST(ModelCache, LookupAnswersOnlyWhenTheModelFileExists) {
    ScratchFolder folder;
    ModelCache cache(folder.path(), nullptr);
    cache.insert("A", 5);
    cache.insert("B", 7);
    EXPECT_EQ(cache.lookup("A"), 0);
    std::filesystem::create_directories(folder.path() / "Models");
    std::ofstream(folder.path() / "Models" / "5") << "stream";
    EXPECT_EQ(cache.modelFilePath(5), folder.path() / "Models" / "5");
    EXPECT_TRUE(cache.modelFileExists(5));
    EXPECT_EQ(cache.lookup("A"), 5);
    EXPECT_EQ(cache.lookup("B"), 0);
    EXPECT_EQ(cache.lookup("C"), 0);
}

// insert ignores a fingerprint holding a space, an empty fingerprint and identifier 0, because
// none of them would load back from the line format; ignored inserts leave the cache clean.
TEST(ModelCache, EntriesThatWouldNotReadBackAreNotTaken) {
    ScratchFolder folder;
    ModelCache cache(folder.path(), nullptr);
    cache.insert("two words", 5);
    cache.insert("", 5);
    cache.insert("A", 0);
    EXPECT_TRUE(cache.entries().empty());
    EXPECT_FALSE(cache.dirty());
}

}  // namespace
}  // namespace korvala::test
