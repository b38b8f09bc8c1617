// What the service must not take on a client's word, and what it keeps from
// other users of the machine.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "tests/service/service_fixture.h"

namespace korvala::test {
namespace {

using cloud::ServiceRecords;

Reply uploadAs(ServiceProcess& service, const std::string& email, const std::string& content,
               const std::string& fingerprint) {
    return service.post("/KorvalaServices/UploadStep.aspx", gzipped(content),
                        {{"Content-Encoding", "gzip"},
                         {"X-ClaimEmail", cloud::encodeComponent(email)},
                         {"X-FileName", "part.kvs"},
                         {"X-Fingerprint", fingerprint}});
}

std::size_t filesUnder(const std::filesystem::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        count += entry.is_regular_file() ? 1 : 0;
    return count;
}

TEST(ServiceFingerprint, AnUploadUnderAnotherFilesFingerprintIsRefusedAndPoisonsNothing) {
    ServiceProcess service;
    const std::string genuine = "the bracket everybody opens";
    const std::string poison = "somebody else's bytes";
    const std::string genuineFingerprint = cloud::fingerprintOf(genuine);

    const Reply refused = uploadAs(service, "mallory@example.com", poison, genuineFingerprint);
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find("does not match its X-Fingerprint"), std::string::npos)
        << refused.body;
    EXPECT_TRUE(cloud::parseAnswer(refused.body).empty());
    EXPECT_EQ(
        filesUnder(service.dataFolder() / "uploads") + filesUnder(service.dataFolder() / "models"),
        0u);

    // The second account asking for the genuine file is offered nothing...
    const std::string victim = "victim@example.com";
    const std::string lookup = body({{"Fingerprint", genuineFingerprint}, {"Email", victim}});
    const std::string copyAsk = body(
        {{"Fingerprint", genuineFingerprint}, {"UserEmail", victim}, {"AllowPublicAccess", "0"}});
    EXPECT_EQ(service.invoke("ancestorOrOwnedModelExists", lookup).at(0)["Fingerprint"], "");
    EXPECT_EQ(service.invokeRaw("newModelFromAncestor", copyAsk).status, 404);

    // ...until someone uploads the genuine bytes, whose copy it then gets.
    ASSERT_EQ(uploadAs(service, "honest@example.com", genuine, genuineFingerprint).status, 200);
    ServiceRecords copy = service.invoke("newModelFromAncestor", copyAsk);
    const std::string copyId = copy.at(0)["ModelID"];
    const Reply stream = service.post("/KorvalaServices/GetModel.aspx", "ModelID=" + copyId);
    EXPECT_EQ(stream.status, 200);
    EXPECT_EQ(stream.body, genuine);

    // The claim may come braced and in lower case: it names the same bytes.
    std::string lower = genuineFingerprint;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(uploadAs(service, "honest@example.com", genuine, "{" + lower + "}").status, 200);
}

mode_t modeOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(ServiceDataFolder, IsReadableByTheServicesUserOnly) {
    ScratchFolder scratch;
    const auto data = scratch.path() / "fresh" / "data";
    {
        ServiceProcess service({}, data);
        ASSERT_EQ(uploadAs(service, "a@example.com", "s", cloud::fingerprintOf("s")).status, 200);
        EXPECT_EQ(modeOf(data), 0700u);
        for (const char* folder : {"uploads", "models", "screenshots"})
            EXPECT_EQ(modeOf(data / folder), 0700u) << folder;
        EXPECT_EQ(modeOf(data / "korvala.sqlite"), 0600u);
        for (const auto& entry : std::filesystem::directory_iterator(data)) {
            if (entry.is_regular_file()) {
                EXPECT_EQ(modeOf(entry.path()) & 0077, 0u) << entry.path();
            }
        }
    }
    // A database left readable by an earlier version is tightened when opened.
    std::filesystem::permissions(data / "korvala.sqlite", std::filesystem::perms(0644));
    std::filesystem::permissions(data / "models", std::filesystem::perms(0755));
    ServiceProcess again({}, data);
    EXPECT_EQ(modeOf(data / "korvala.sqlite"), 0600u);
    EXPECT_EQ(modeOf(data / "models"), 0700u);
}

}  // namespace
}  // namespace korvala::test
