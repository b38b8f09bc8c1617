#pragma once
// The contract of a model-source add-in: the control hands it its import
// interface as host and asks it to load a model identifier.

#include <memory>
#include <string>

#include "model/import.h"

namespace korvala::model {

class INimbrelBridgeAddin {
public:
    virtual ~INimbrelBridgeAddin() = default;

    // Keeps host as the importer and, when the same object offers them, its
    // INimbrelCtl and ISimpleImport; null clears all three.
    virtual HRESULT setHost(std::shared_ptr<IImport> host) = 0;
    virtual HRESULT load(const char* modelId) = 0;
    virtual HRESULT getName(std::string* name) = 0;
    virtual HRESULT getDescription(std::string* description) = 0;
};

// Identity of the stream bridge; no operations of its own.
class IHalvornStreamBridge {
public:
    virtual ~IHalvornStreamBridge() = default;
};

// Interface identifiers, for InterfaceSupportsErrorInfo.
enum class InterfaceId { IUnknown, ISupportErrorInfo, IHalvornStreamBridge, INimbrelBridgeAddin };

class ISupportErrorInfo {
public:
    virtual ~ISupportErrorInfo() = default;
    // S_OK when failures of that interface leave error information.
    virtual HRESULT InterfaceSupportsErrorInfo(InterfaceId iid) = 0;
};

}  // namespace korvala::model
