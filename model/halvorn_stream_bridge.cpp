/*
 * Turns a model identifier into a stream file and then into import calls. resolveModelFile uses
 * the cached file, or posts to the service and downloads into the cache. load then reads the file
 * through readModelStream with this bridge as the RecordHandler. onRecord sends each record to the
 * host's IImport, and to INimbrelCtl when the host also implements it. setHost must come before
 * load. load resets the progress counters, and onRecord and onMalformed advance them as records
 * arrive. Component parents are looked up by node id in nodeNames_, which NODE records fill. The
 * service endpoint and credential are process-wide values behind one mutex.
 */
#include "model/halvorn_stream_bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "platform/clock.h"
#include "platform/com/error_info.h"
#include "platform/entry_point.h"
#include "platform/log.h"
#include "platform/number_text.h"
#include "platform/paths.h"

namespace korvala::model {

using namespace korvala::platform;
using HVGeometryMessages::Msg;

namespace {

// Guards both endpointValue and credentialValue, so a setter on one thread and a download on
// another each see a whole value.
std::mutex endpointMutex;
http::Endpoint endpointValue{"localhost", 443};
std::string credentialValue;

// Truncates toward zero. For example, 1 of 3 gives trunc(33.33) = 33 and 3 of 3 gives 100. The
// arithmetic is done in double, so count * 100 cannot overflow 32 bits.
std::uint32_t percentOf(std::uint32_t count, std::uint32_t total) {
    // Undefined for a zero total; report 0 then.
    if (total == 0)
        return 0;
    return static_cast<std::uint32_t>(
        std::trunc(100.0 * static_cast<double>(count) / static_cast<double>(total)));
}

// "X-BlobSize: 1048576": the decimal number after the colon, leading blanks
// skipped, stopping at the first non-digit; 0 when absent.
std::uint32_t blobSize(const std::string& rawHeaders) {
    // Only the value of the X-BlobSize header line is parsed. Digits are accumulated in 64 bits so
    // that one step cannot overflow before the 32-bit check.
    std::string value = http::headerLineValue(rawHeaders, "X-BlobSize");
    std::uint64_t n = 0;
    for (char c : value) {
        // Parsing stops at the first non-digit. "1048576 bytes" gives 1048576, and an empty or
        // non-numeric value gives 0.
        if (c < '0' || c > '9')
            break;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        if (n > 0xFFFFFFFFull)
            n %= 0x100000000ull;
    }
    return static_cast<std::uint32_t>(n);
}

// Takes the text by value, so the prefix is inserted into its own copy.
void traceLine(std::string text) {
    text.insert(0, kTracePrefix);
    trace(text);
}

}  // namespace

// The checks run in order and the first failure is returned. For example, 9 vertex floats with 9
// normals and indices {0,1,3} fail the range check, because only 3 vertices exist.
std::string partGeometryProblem(const HVGeometryMessages::Part& part) {
    const int floats = part.vertices_size();
    if (floats % 3 != 0)
        return "the vertex array is not a whole number of vertices";
    if (part.normals_size() != floats)
        return "the normal array does not match the vertex array";
    if (part.indices_size() % 3 != 0)
        return "the index array is not a whole number of triangles";
    const std::int32_t vertices = floats / 3;
    for (std::int32_t index : part.indices()) {
        if (index < 0 || index >= vertices)
            return "an index lies outside the vertex array";
    }
    // Summed in 64 bits, since many counts near INT_MAX would overflow int. A total below the
    // index count is accepted; only an excess is rejected.
    std::int64_t owned = 0;
    for (std::int32_t count : part.feature_index_list()) {
        if (count < 0 || count % 3 != 0)
            return "a feature's index count is not a whole number of triangles";
        owned += count;
    }
    if (owned > part.indices_size())
        return "the features claim more indices than the part has";
    return {};
}

// Digits only, 1 to 20 characters, so the id cannot carry a separator or ".." into the cache path
// or special characters into the request body.
bool isValidModelId(std::string_view id) {
    return !id.empty() && id.size() <= 20 &&
           std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::filesystem::path modelCachePath(std::string_view id) {
    if (!isValidModelId(id))
        return {};
    std::filesystem::path folder = roamingDataFolder();
    if (folder.empty())
        return {};
    return folder / "Halvorn" / "Korvala" / "Models" / std::string(id);
}

void setServiceEndpoint(http::Endpoint endpoint) {
    std::lock_guard lock(endpointMutex);
    endpointValue = std::move(endpoint);
}

// Returns a copy taken under the lock, so the caller can use it after the lock is released.
http::Endpoint serviceEndpoint() {
    std::lock_guard lock(endpointMutex);
    return endpointValue;
}

void setServiceCredential(std::string headerLine) {
    std::lock_guard lock(endpointMutex);
    credentialValue = std::move(headerLine);
}

std::string serviceCredential() {
    std::lock_guard lock(endpointMutex);
    return credentialValue;
}

CHalvornStreamBridge::CHalvornStreamBridge() = default;
CHalvornStreamBridge::~CHalvornStreamBridge() = default;

// Only the bridge's own interface reports error information through reportError.
HRESULT CHalvornStreamBridge::InterfaceSupportsErrorInfo(InterfaceId iid) {
    return iid == InterfaceId::IHalvornStreamBridge ? S_OK : S_FALSE;
}

// The one host is cast to the optional control and simple-import interfaces; each stays null when
// the host lacks it. The host is moved into importer_ last because the casts still need it.
HRESULT CHalvornStreamBridge::setHost(std::shared_ptr<IImport> host) {
    control_ = std::dynamic_pointer_cast<INimbrelCtl>(host);
    simpleImporter_ = std::dynamic_pointer_cast<ISimpleImport>(host);
    importer_ = std::move(host);
    return S_OK;
}

HRESULT CHalvornStreamBridge::getName(std::string* name) {
    if (!name)
        return E_POINTER;
    *name = kName;
    return S_OK;
}

HRESULT CHalvornStreamBridge::getDescription(std::string* description) {
    if (!description)
        return E_POINTER;
    *description = kDescription;
    return S_OK;
}

std::filesystem::path CHalvornStreamBridge::resolveModelFile(const std::string& modelId) {
    std::filesystem::path path = modelCachePath(modelId);
    if (path.empty())
        return {};
    std::error_code ec;
    // An existing file is used as it is. An error from exists counts as absence and leads to a
    // download.
    if (std::filesystem::exists(path, ec))
        return path;  // never revalidated

    http::Request request;
    request.path = "/KorvalaServices/GetModel.aspx";
    http::addHeaderIfMissing(request.headers, "Content-Type: application/x-www-form-urlencoded");
    // The id is digits only, so it needs no form encoding.
    request.body = "ModelID=" + modelId;
    if (const std::string credential = serviceCredential(); !credential.empty())
        request.headers.push_back(credential);

    // Set by accept from X-BlobSize. It stays 0 when the header is absent; progress then reads 0
    // and the length check in complete is skipped.
    std::uint32_t total = 0;
    http::DownloadCallbacks callbacks;
    callbacks.accept = [&](long status, const std::string& headers) {
        if (status != 200)
            return false;
        total = blobSize(headers);
        return true;
    };
    callbacks.progress = [&](std::uint64_t written) {
        if (importer_)
            importer_->stepProgress(
                static_cast<long>(percentOf(static_cast<std::uint32_t>(written), total)));
    };
    // A body shorter or longer than announced is not the model.
    callbacks.complete = [&](std::uint64_t written) { return total == 0 || written == total; };

    // The body is written to the cache path in chunks of kDownloadChunk bytes, and the callbacks
    // above decide what is accepted, reported and kept.
    http::DownloadResult result = http::downloadToFile(serviceEndpoint(), request, path,
                                                       kDownloadChunk, std::move(callbacks));
    switch (result.outcome) {
        case http::DownloadResult::Outcome::Stored:
            return path;
        case http::DownloadResult::Outcome::Refused:
            // The returned path has no file behind it. load's exists check then skips reading, so
            // the model is committed empty and load returns S_OK.
            traceLine("GetModel: status " + std::to_string(result.status) + " for model " +
                      modelId);
            return path;
        case http::DownloadResult::Outcome::Failed:
            break;
    }
    // Only Failed reaches this point; the caller gets an empty path.
    traceLine("GetModel: download of model " + modelId + " failed: " + result.error);
    return {};
}

HRESULT CHalvornStreamBridge::load(const char* modelId) {
    TraceScope scope("CHalvornStreamBridge::load");
    // With no host, nothing is done. scope.hr records the result for the trace scope.
    if (!importer_)
        return scope.hr = reportError(E_POINTER, "CHalvornStreamBridge::load: no host was set");
    std::string id = modelId ? modelId : "";
    // An invalid id returns before any progress is shown or any download starts.
    if (!isValidModelId(id)) {
        return scope.hr = reportError(E_INVALIDARG,
                                      "The model identifier \"" + id +
                                          "\" is not a decimal number; the model was not loaded.");
    }

    // The first progress phase covers the download; resolveModelFile's progress callback steps it.
    importer_->startProgress("Downloading data...", 100);
    std::filesystem::path path = resolveModelFile(id);

    Stopwatch stopwatch;
    std::error_code ec;
    // The file's byte size becomes the total for the streaming percentages. It is 0 when there is
    // no path or the size cannot be read, and a PROGRESS record can replace it.
    std::uintmax_t size = path.empty() ? 0 : std::filesystem::file_size(path, ec);
    if (ec)
        size = 0;
    progressCount_ = 0;
    importer_->startProgress("Streaming data...", 100);
    progressTotal_ = static_cast<std::uint32_t>(size);
    progressCount_ = 0;

    HRESULT hr = S_OK;
    std::string failure;
    if (!path.empty() && std::filesystem::exists(path, ec)) {
        StreamReadResult result;
        // catchFailure turns an exception from reading into caught. Records handled before the
        // throw stay in the importer.
        auto caught = catchFailure([&] { result = readModelStreamFile(path, *this); });
        if (caught) {
            failure = entryPointText("CHalvornStreamBridge::load", *caught);
        } else if (result.status == StreamReadResult::Status::Truncated ||
                   result.status == StreamReadResult::Status::Corrupt) {
            // For example: "The model stream of model 42 is truncated (the last record is cut
            // short); 17 records were read."
            failure =
                "The model stream of model " + id + " is " +
                (result.status == StreamReadResult::Status::Truncated ? "truncated" : "damaged") +
                " (" + result.message + "); " + std::to_string(result.records) +
                " records were read.";
        } else if (result.status == StreamReadResult::Status::Unreadable) {
            failure = "The model stream of model " + id + " cannot be read: " + result.message;
        }
        if (!failure.empty()) {
            // A damaged download is fetched again next time.
            std::filesystem::remove(path, ec);
            hr = E_FAIL;
            traceLine(failure);
        }
    }

    // Runs on every path past the id check, including after a failure, so whatever was read is
    // committed and the indicator is closed.
    importer_->commitScene();
    importer_->endProgress();
    // Per-load part tables are emptied so that the next load starts with no feature materials or
    // solid flags.
    featureMaterials_.clear();
    solidParts_.clear();

    // The elapsed time passes through float, so it is logged at float precision.
    trace(formatText("</%s>%s %f</%s>\n", "Total file loading time", "Total file loading: ",
                     static_cast<double>(static_cast<float>(stopwatch.elapsedSeconds())),
                     "Total file loading time"));
    if (FAILED(hr))
        return scope.hr = reportError(hr, failure);
    return S_OK;
}

// Called only from onRecord and onMalformed, which run inside load after importer_ was checked.
void CHalvornStreamBridge::reportProgress() {
    importer_->stepProgress(static_cast<long>(percentOf(progressCount_, progressTotal_)));
}

void CHalvornStreamBridge::onMalformed(std::uint32_t length) {
    // A malformed record still advances progress by its length, so the bar can reach its end.
    progressCount_ += length;
    reportProgress();
}

void CHalvornStreamBridge::onRecord(const Msg& msg, std::uint32_t length) {
    switch (msg.msg_type_id()) {
        case Msg::MODEL: {
            const auto& m = msg.model();
            if (control_) {
                // The scale and the CAD system name are sent only when the host implements
                // INimbrelCtl.
                control_->setModelScale(m.scale_unit().c_str(), m.scale_ratio());
                control_->put_CadSystemName(m.has_cad_system_name() ? m.cad_system_name().c_str()
                                                                    : "");
            }
            break;
        }
        case Msg::NODE: {
            const auto& n = msg.node();
            // The name is stored before the parent is looked up. A parent id of -1 means a root,
            // passed as a null parent.
            nodeNames_[n.id()] = n.name();
            const char* parent = n.parent_id() == -1 ? nullptr : nodeNames_[n.parent_id()].c_str();
            // The part id is null, so this creates only a node of the component tree.
            importer_->createNewComponent(nullptr, n.name().c_str(), parent, "", nullptr, nullptr,
                                          1, nullptr, 0, nullptr);
            break;
        }
        case Msg::PART: {
            const auto& p = msg.part();
            if (std::string problem = partGeometryProblem(p); !problem.empty()) {
                // Arrays that do not fit together would be read out of bounds
                // further on; such a part is skipped like a malformed record.
                std::fputs("ERROR\n", stdout);
                traceLine("part " + std::to_string(p.id()) + " skipped: " + problem);
                break;
            }
            // The decimal part id is the key; COMPONENT records build the same key from part_id.
            std::string key = std::to_string(p.id());
            importer_->createNewPart(key.c_str(), p.vertices().data(), p.normals().data(), nullptr,
                                     p.vertices_size(), p.indices().data(), p.indices_size(),
                                     p.feature_index_list().data(), p.feature_index_list_size());
            if (control_ && !p.name().empty())
                control_->put_PartName(key.c_str(), p.name().c_str());
            if (p.feature_materials_size() > 0) {
                // The stream gives 16 doubles per entry and the importer takes 15, so the first 15
                // of each entry are kept. 48 doubles give 3 entries and 45 kept values; a
                // remainder below 16 is dropped.
                int entries = p.feature_materials_size() / 16;
                std::vector<double> kept(static_cast<std::size_t>(entries) * 15);
                for (int i = 0; i < entries; ++i) {
                    std::copy_n(p.feature_materials().data() + 16 * i, 15, kept.begin() + 15 * i);
                }
                featureMaterials_[p.id()] = std::move(kept);
            }
            // A later record with the same id overrides the earlier solid flag.
            if (!p.is_surface())
                solidParts_.insert(p.id());
            else
                solidParts_.erase(p.id());
            break;
        }
        case Msg::COMPONENT: {
            const auto& c = msg.component();
            std::string key = std::to_string(c.part_id());
            double* features = nullptr;
            long featureCount = 0;
            auto kept = featureMaterials_.find(c.part_id());
            // The importer gets a pointer into the stored vector, with an entry count of its size
            // divided by 15.
            if (kept != featureMaterials_.end() && !kept->second.empty()) {
                features = kept->second.data();
                featureCount = static_cast<long>(kept->second.size() / 15);
            }
            const std::string& parent = nodeNames_[c.node_id()];
            // The importer brightens the material in place and reads 16 and 15
            // values: hand it full-length copies. Values the stream left out
            // come from the identity placement and a plain opaque grey.
            static constexpr double kDefaults[31] = {1, 0, 0, 0, 0, 1,   0,   0,   0,   0,   1,
                                                     0, 0, 0, 0, 1, 0.2, 0.2, 0.2, 0.8, 0.8, 0.8,
                                                     0, 0, 0, 0, 1, 0,   0,   0,   0};
            // Reset to the 31 defaults for each component, then overwritten by the first 16
            // transformation values and 15 material values of the stream. A 12-value
            // transformation keeps defaults at 12 to 15, and longer arrays are cut.
            scratch_.assign(std::begin(kDefaults), std::end(kDefaults));
            std::copy_n(c.transformation().data(), std::min(c.transformation_size(), 16),
                        scratch_.begin());
            std::copy_n(c.material().data(), std::min(c.material_size(), 15),
                        scratch_.begin() + 16);
            // Surfaces are open and must show both sides; a closed solid
            // shows only its outside, and its section is capped.
            const long doubleSided = solidParts_.count(c.part_id()) ? 0 : 1;
            // The material is handed out as scratch_ + 16, a mutable copy, because the importer
            // changes it in place.
            importer_->createNewComponent(key.c_str(), c.name().c_str(), parent.c_str(), "",
                                          scratch_.data(), scratch_.data() + 16, doubleSided,
                                          features, featureCount, nullptr);
            break;
        }
        case Msg::PROGRESS:
            // The total the stream announces replaces the file size as the denominator of the
            // streaming percentage.
            progressTotal_ =
                static_cast<std::uint32_t>(static_cast<std::uint64_t>(msg.progress().size()));
            break;
        // These kinds create nothing, but they still count toward progress below.
        case Msg::NONE:
        case Msg::FEATURE:
        case Msg::TEXTURE:
            break;
    }
    progressCount_ += length;
    reportProgress();
}

}  // namespace korvala::model
