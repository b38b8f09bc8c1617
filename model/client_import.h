#pragma once
// CClientImport: the control's IImport and ISimpleImport. Each operation is a
// thin wrapper that traces, calls the client document and turns exceptions
// into an HRESULT with error information. It also keeps the component tree
// in step (through the control) and owns the progress indicator.

#include <memory>

#include "model/client_document.h"
#include "model/import.h"
#include "model/my_progress.h"

namespace korvala::model {

// It is also the slice of the control's automation that a model stream
// talks to, so that the stream's length unit reaches the measurement tool.
class CClientImport : public IImport, public ISimpleImport, public INimbrelCtl {
public:
    CClientImport(CClientDocument& document, IClientControl* control);

    HRESULT commitScene() override;
    HRESULT createNewPlaceholderPart(const char* id, long vertexFloatCount, long indexCount,
                                     long featureCount, const double* box) override;
    HRESULT createNewPart(const char* id, const float* vertices, const float* normals,
                          const float* textureCoordinates, long vertexFloatCount,
                          const std::int32_t* indices, long indexCount,
                          const std::int32_t* featureCounts, long featureCount) override;
    HRESULT createNewComponent(const char* partId, const char* name, const char* parent,
                               const char* materialExtension, const double* transformation,
                               double* material, long doubleSided, double* featureMaterials,
                               long featureMaterialCount, const double* textureParameters) override;
    HRESULT startProgress(const char* text, long maximum) override;
    HRESULT endProgress() override;
    HRESULT stepProgress(long percent) override;
    HRESULT partExists(const char* id) override;
    HRESULT createNewTexture(const char* name, const std::uint8_t* pixels, long width,
                             long height) override;
    HRESULT createSkyBox(long width, long height, const std::uint8_t* const* faces) override;
    HRESULT createNewMaterialExtension(const char* unused, long type, const char* const* names,
                                       double value) override;
    HRESULT partExists2(const char* id) override;
    HRESULT createNewComponent2(const char* partId, const char* name, const char* parent,
                                const char* materialExtension, const double* transformation,
                                double* material, long doubleSided, double* featureMaterials,
                                const double* featureTextures, long featureMaterialCount,
                                const double* textureParameters) override;

    // ISimpleImport
    HRESULT createNewPart(const char* id, const float* vertices, const float* normals,
                          long vertexFloatCount, const std::int32_t* indices,
                          long indexCount) override;
    HRESULT reserved1() override;
    HRESULT reserved2() override;
    HRESULT reserved3() override;

    // INimbrelCtl
    HRESULT setModelScale(const char* unit, double ratio) override;
    HRESULT put_CadSystemName(const char* name) override;
    HRESULT put_PartName(const char* partId, const char* name) override;

    const nimbrel::MyProgress* progress() const { return progress_.get(); }

private:
    void addToTree(const char* name, const char* parent, const double* material);

    CClientDocument& document_;
    IClientControl* control_;
    std::unique_ptr<nimbrel::MyProgress> progress_;
};

}  // namespace korvala::model
