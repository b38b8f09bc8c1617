#pragma once
// CHalvornStreamBridge: turns a model identifier into a model. It finds the
// model's stream in the local cache or downloads it from the cloud service
// into the cache, reads it record by record and reports every node, part and
// component through the host's IImport, with progress. One bridge serves one
// load, synchronously on the caller's thread.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/bridge_addin.h"
#include "model/stream_reader.h"
#include "platform/http/http_client.h"

namespace korvala::model {

// Why a part's arrays do not fit together (vertex, normal and index counts,
// indices within the vertices, feature runs within the indices); empty when
// they do.
std::string partGeometryProblem(const HVGeometryMessages::Part& part);

// Only a decimal identifier may name a cache file: it becomes part of a path.
bool isValidModelId(std::string_view id);

// The cache file of a model: <roaming data>/Halvorn/Korvala/Models/<id>.
// Empty when id is not valid or the roaming data folder is unknown.
std::filesystem::path modelCachePath(std::string_view id);

// The cloud service that answers downloads; set once at start-up.
void setServiceEndpoint(platform::http::Endpoint endpoint);
platform::http::Endpoint serviceEndpoint();
// The header line that names the signed-in account on every request to the
// service ("Cookie: ..." or "Authorization: Bearer ..."); empty when nobody
// is signed in. Set when the sign-in changes.
void setServiceCredential(std::string headerLine);
std::string serviceCredential();

class CHalvornStreamBridge final : public ISupportErrorInfo,
                                   public IHalvornStreamBridge,
                                   public INimbrelBridgeAddin,
                                   private RecordHandler {
public:
    static constexpr const char* kName = "HalvornStreamBridge";
    static constexpr const char* kDescription = "Stream bridge for Halvorn native models";
    static constexpr std::size_t kDownloadChunk = 10240;

    CHalvornStreamBridge();
    ~CHalvornStreamBridge() override;

    HRESULT InterfaceSupportsErrorInfo(InterfaceId iid) override;

    HRESULT setHost(std::shared_ptr<IImport> host) override;
    // Loads the model. S_OK also when the model could not be fetched (the
    // model is then empty). Failures: E_POINTER without a host; E_INVALIDARG
    // for an identifier that is not decimal (nothing is touched); E_FAIL when
    // the stream was truncated or damaged or reading threw: what was read is
    // kept and committed, the cache file is removed, and the error
    // information says what happened.
    HRESULT load(const char* modelId) override;
    HRESULT getName(std::string* name) override;
    HRESULT getDescription(std::string* description) override;

    // Cache-or-download: the local path of the model's stream; empty when the
    // download failed. A path is also returned when the service refused the
    // model, although no file exists then.
    std::filesystem::path resolveModelFile(const std::string& modelId);

private:
    void onRecord(const HVGeometryMessages::Msg& msg, std::uint32_t length) override;
    void onMalformed(std::uint32_t length) override;
    void reportProgress();

    std::shared_ptr<IImport> importer_;
    std::shared_ptr<INimbrelCtl> control_;
    std::shared_ptr<ISimpleImport> simpleImporter_;

    std::map<std::int32_t, std::string> nodeNames_;
    // Part id -> its feature materials, 15 doubles per entry.
    std::map<std::int32_t, std::vector<double>> featureMaterials_;
    // Parts that are closed solids: their components are drawn single-sided,
    // so that a section cut through them is capped.
    std::set<std::int32_t> solidParts_;
    std::uint32_t progressCount_ = 0;
    std::uint32_t progressTotal_ = 0;
    std::vector<double> scratch_;  // transformation/material copies handed out for one call
};

}  // namespace korvala::model
