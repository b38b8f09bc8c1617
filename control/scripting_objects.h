#pragma once
// Scripting objects: a document over the control's client document and
// components addressed by identifier. They keep no state of the model:
// every change is one client-document notification, every read one engine
// query, so an object answers for whatever the engine holds under its id.

#include <memory>
#include <string>

#include "platform/com/hresult.h"

namespace korvala::model {
class CClientDocument;
}
namespace korvala::engine {
class IHalvornDocument;
}

namespace Nimbrel {

using korvala::platform::HRESULT;

class IHV_3dComponent {
public:
    virtual ~IHV_3dComponent() = default;
    // 15 values: ambient, diffuse, specular, shininess, opacity, emissive, extra.
    virtual HRESULT setMaterial(const double* material) = 0;
    virtual HRESULT getMaterial(double* material) = 0;
    // 16 values, row by row, translation in 12-14.
    virtual HRESULT setTransformation(const double* transformation) = 0;
    virtual HRESULT getTransformation(double* transformation) = 0;
    // 0 opaque .. 1 fully transparent.
    virtual HRESULT setTransparency(double transparency) = 0;
    virtual HRESULT setVisible(short visible) = 0;
};

class IHV_3dDocument {
public:
    virtual ~IHV_3dDocument() = default;
    // S_FALSE and a null component for an identifier the engine does not know.
    virtual HRESULT getComponent(const std::string& id,
                                 std::shared_ptr<IHV_3dComponent>* component) = 0;
    // Orders the instances and rebuilds the index once after many changes.
    virtual HRESULT commitChanges() = 0;
};

// Both reach the client document through the control's engine: once the
// control let go of its documents (window destroyed), or never had them,
// every operation answers E_FAIL instead of touching them.
using EngineRef = std::weak_ptr<korvala::engine::IHalvornDocument>;

class CHV_3dDocument final : public IHV_3dDocument {
public:
    CHV_3dDocument(korvala::model::CClientDocument* client, EngineRef engine)
        : client_(client), engine_(std::move(engine)) {}
    HRESULT getComponent(const std::string& id,
                         std::shared_ptr<IHV_3dComponent>* component) override;
    HRESULT commitChanges() override;

private:
    korvala::model::CClientDocument* client_;
    EngineRef engine_;
};

class CHV_3dComponent final : public IHV_3dComponent {
public:
    CHV_3dComponent(std::string id, korvala::model::CClientDocument* client, EngineRef engine)
        : id_(std::move(id)), client_(client), engine_(std::move(engine)) {}
    const std::string& id() const { return id_; }
    HRESULT setMaterial(const double* material) override;
    HRESULT getMaterial(double* material) override;
    HRESULT setTransformation(const double* transformation) override;
    HRESULT getTransformation(double* transformation) override;
    HRESULT setTransparency(double transparency) override;
    HRESULT setVisible(short visible) override;

private:
    std::string id_;
    korvala::model::CClientDocument* client_;
    EngineRef engine_;
};

}  // namespace Nimbrel
