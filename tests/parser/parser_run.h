/*
 * Test helpers that start the converter as a child process, capture its standard output and
 * standard error through files in a scratch folder, and read the model stream it writes back in
 * two ways. runProgram does the spawning and waiting, and runParser fixes the program to the built
 * converter. convertAndLoad runs the converter into the cache entry "1" and checks that it exited
 * with 0 and wrote nothing to either stream. It then reads the result raw through ProgressCheck,
 * which tallies record lengths against the announced PROGRESS total, and again through the stream
 * bridge into a RecordingImporter. The tests here point KORVALA_DATA_HOME at a scratch folder
 * before calling it.
 */
#pragma once
// Runs the real converter process and reads its output back through the
// stream bridge, the way the viewer opens a locally converted model ("1" in
// the model cache).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "model/halvorn_stream_bridge.h"
#include "model/stream_reader.h"
#include "tests/model/recording_importer.h"
#include "tests/platform/scratch.h"

// Declared so the child receives this process's environment, including variables the tests set
// with ScopedEnv.
extern char** environ;

namespace korvala::test {

struct ProcessResult {
    bool exited = false;  // false: ended by a signal
    int code = -1;        // exit code, or the signal
    std::string err;      // standard error
    std::string out;      // standard output
};

// Output goes to files that are truncated on each run rather than to pipes. This means no reader
// is needed while waiting, and a child that writes a lot cannot stall on a full pipe.
inline ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args,
                                const std::filesystem::path& scratch) {
    auto errPath = scratch / "stderr.txt";
    auto outPath = scratch / "stdout.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    // argv[0] is the program path itself. The const_cast only fits posix_spawn's char* const[]
    // parameter, and the strings outlive the call.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // posix_spawn requires a null-terminated argument vector.
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so program must be a usable path.
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ProcessResult result;
    // On a spawn failure exited stays false and code stays -1, so callers that check exited see a
    // failure; no output files are read.
    if (rc != 0) {
        result.err = "cannot start " + program;
        return result;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exited = WIFEXITED(status);
    // WEXITSTATUS is only meaningful after a normal exit; otherwise code holds the signal number
    // that ended the child.
    result.code = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    result.err = readFile(errPath);
    result.out = readFile(outPath);
    return result;
}

inline ProcessResult runParser(const std::vector<std::string>& args,
                               const std::filesystem::path& scratch) {
    return runProgram(KORVALA_PARSER_PATH, args, scratch);
}

// Sums the record lengths and keeps the announced PROGRESS total.
class ProgressCheck : public model::RecordHandler {
public:
    std::uint64_t sum = 0;
    std::int64_t announced = -1;
    bool progressFirst = false;
    std::uint64_t records = 0, malformed = 0;
    void onRecord(const HVGeometryMessages::Msg& msg, std::uint32_t length) override {
        // The PROGRESS size is the byte total of all records, this one included. progressFirst is
        // true only when PROGRESS is record zero, and a later PROGRESS would overwrite announced.
        if (msg.msg_type_id() == HVGeometryMessages::Msg::PROGRESS) {
            announced = msg.progress().size();
            progressFirst = records == 0;
        }
        sum += length;
        ++records;
    }
    // Malformed records still count toward sum and records, so the total can match the announced
    // size even when some are skipped.
    void onMalformed(std::uint32_t length) override {
        sum += length;
        ++records;
        ++malformed;
    }
};

// A converted model as the viewer's importer received it.
struct Loaded {
    std::shared_ptr<RecordingImporter> importer = std::make_shared<RecordingImporter>();
    // Starts as a failure so the early return after a failed conversion leaves a failing result.
    platform::HRESULT hr = platform::E_FAIL;
    std::string readerStdout;  // "ERROR\n" per skipped record
    ProgressCheck progress;
    model::StreamReadResult raw;
};

// Converts input into the model cache as "1" under dataHome, then loads it.
inline Loaded convertAndLoad(const std::filesystem::path& input,
                             const std::filesystem::path& scratch,
                             std::vector<std::string> options = {}) {
    Loaded loaded;
    auto out = model::modelCachePath("1");
    std::filesystem::create_directories(out.parent_path());
    // Caller options come first, then "-C input output".
    options.insert(options.end(), {"-C", input.string(), out.string()});
    auto run = runParser(options, scratch);
    // A signal or a nonzero exit records a non-fatal failure and returns with raw and importer
    // left empty.
    if (!run.exited || run.code != 0) {
        ADD_FAILURE() << "conversion of " << input << " failed (" << run.code << "): " << run.err;
        return loaded;
    }
    EXPECT_EQ(run.out, "") << "standard output stays clean";
    EXPECT_EQ(run.err, "") << "no progress when standard error is not a terminal";
    loaded.raw = model::readModelStreamFile(out, loaded.progress);
    model::CHalvornStreamBridge bridge;
    bridge.setHost(loaded.importer);
    // Captured so the reader's per-record lines stay out of the test log and can be inspected.
    testing::internal::CaptureStdout();
    loaded.hr = bridge.load("1");
    loaded.readerStdout = testing::internal::GetCapturedStdout();
    return loaded;
}

}  // namespace korvala::test
