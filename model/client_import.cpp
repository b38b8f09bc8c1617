/*
 * Receives a model stream's import calls and forwards them to the client document, most of them
 * inside clientEntryPoint, so an exception becomes an HRESULT with error information. Component
 * calls also add a node to the control's component tree. The progress calls manage one indicator
 * that is also shown through the control: startProgress creates it, stepProgress advances it and
 * endProgress destroys it. Unit, part name and CAD system calls talk to the control directly, or
 * not at all, and always answer S_OK.
 */
#include "model/client_import.h"

#include "model/client_import_errors.h"

namespace korvala::model {

using namespace korvala::platform;

CClientImport::CClientImport(CClientDocument& document, IClientControl* control)
    : document_(document), control_(control) {}

// Passes material[10] to the control twice as the node's opacity; with no material the value is
// 1.0. Null names and parents become empty strings, and with no control nothing is added.
void CClientImport::addToTree(const char* name, const char* parent, const double* material) {
    if (!control_)
        return;
    double opacity = material ? material[10] : 1.0;
    control_->addTreeItem(name ? name : "", parent ? parent : "", opacity, opacity);
}

HRESULT CClientImport::commitScene() {
    return clientEntryPoint("commitScene", [&] { document_.commitScene(); });
}

HRESULT CClientImport::createNewPlaceholderPart(const char* id, long vfc, long ic, long fc,
                                                const double* box) {
    return clientEntryPoint("createNewPlaceholderPart",
                            [&] { document_.createNewPlaceholderPart(id, vfc, ic, fc, box); });
}

HRESULT CClientImport::createNewPart(const char* id, const float* v, const float* n,
                                     const float* uv, long vfc, const std::int32_t* i, long ic,
                                     const std::int32_t* fl, long fc) {
    return clientEntryPoint("createNewPart",
                            [&] { document_.createNewPart(id, v, n, uv, vfc, i, ic, fl, fc); });
}

HRESULT CClientImport::createNewComponent(const char* partId, const char* name, const char* parent,
                                          const char* matExt, const double* t, double* m,
                                          long twoSided, double* fm, long nfm, const double* tex) {
    return clientEntryPoint("createNewComponent", [&] {
        // Without a part it is only a node of the component tree.
        if (partId && *partId)
            document_.createNewComponent(partId, name, matExt, t, m, twoSided, fm, nfm, tex);
        // The node is added even when there is no part, but then no material is passed, so such a
        // node gets 1.0.
        addToTree(name, parent, partId && *partId ? m : nullptr);
    });
}

HRESULT CClientImport::createNewComponent2(const char* partId, const char* name, const char* parent,
                                           const char* matExt, const double* t, double* m,
                                           long twoSided, double* fm, const double* ft, long nfm,
                                           const double* tex) {
    return clientEntryPoint("createNewComponent2", [&] {
        if (partId && *partId)
            document_.createNewComponent2(partId, name, matExt, t, m, twoSided, fm, ft, nfm, tex);
        addToTree(name, parent, partId && *partId ? m : nullptr);
    });
}

HRESULT CClientImport::startProgress(const char* text, long maximum) {
    return clientEntryPoint("startProgress", [&] {
        // A second startProgress replaces the first indicator and destroys it, and the control is
        // then shown the new one.
        progress_ = std::make_unique<nimbrel::MyProgress>(text ? text : "", maximum);
        if (control_)
            control_->showProgress(progress_.get());
    });
}

HRESULT CClientImport::endProgress() {
    return clientEntryPoint("endProgress", [&]() -> HRESULT {
        // Ending with no indicator is an error (E_FAIL), while stepping with none answers S_FALSE.
        if (!progress_)
            return E_FAIL;
        progress_.reset();
        if (control_)
            control_->showProgress(nullptr);
        return S_OK;
    });
}

HRESULT CClientImport::stepProgress(long percent) {
    return clientEntryPoint("stepProgress", [&]() -> HRESULT {
        if (!progress_)
            return S_FALSE;
        // The control is refreshed only when step returns true.
        if (progress_->step(percent) && control_)
            control_->showProgress(progress_.get());
        return S_OK;
    });
}

HRESULT CClientImport::partExists(const char* id) {
    // The lambda returns the document's result, so clientEntryPoint answers it as the HRESULT
    // instead of S_OK.
    return clientEntryPoint("partExists", [&] { return document_.partExists(id); });
}

HRESULT CClientImport::partExists2(const char* id) {
    return clientEntryPoint("partExists2", [&] { return document_.partExists2(id); });
}

HRESULT CClientImport::createNewTexture(const char* name, const std::uint8_t* pixels, long width,
                                        long height) {
    return clientEntryPoint("createNewTexture",
                            [&] { document_.createNewTexture(name, pixels, width, height); });
}

HRESULT CClientImport::createSkyBox(long width, long height, const std::uint8_t* const* faces) {
    return clientEntryPoint("createSkyBox", [&] { document_.createSkyBox(width, height, faces); });
}

// The first argument is ignored; only the type, names and value reach the document.
HRESULT CClientImport::createNewMaterialExtension(const char*, long type, const char* const* names,
                                                  double value) {
    return clientEntryPoint("createNewMaterialExtension",
                            [&] { document_.createNewMaterialExtension(type, names, value); });
}

HRESULT CClientImport::createNewPart(const char* id, const float* v, const float* n, long vfc,
                                     const std::int32_t* i, long ic) {
    return clientEntryPoint("createNewPart", [&] {
        // This form has no texture coordinates or feature counts, so it passes null and 0 for
        // them.
        document_.createNewPart(id, v, n, nullptr, vfc, i, ic, nullptr, 0);
    });
}

// The reserved slots answer E_NOTIMPL without tracing.
HRESULT CClientImport::reserved1() {
    return E_NOTIMPL;
}
HRESULT CClientImport::reserved2() {
    return E_NOTIMPL;
}
HRESULT CClientImport::reserved3() {
    return E_NOTIMPL;
}

HRESULT CClientImport::setModelScale(const char* unit, double ratio) {
    // A null or empty unit, or a ratio that is not positive, is ignored, yet the call still
    // answers S_OK.
    if (control_ && unit && *unit && ratio > 0)
        control_->modelUnit(unit, ratio);
    return S_OK;
}

HRESULT CClientImport::put_CadSystemName(const char*) {
    return S_OK;
}

HRESULT CClientImport::put_PartName(const char* partId, const char* name) {
    // With no control or a null id or name, the name is dropped and S_OK is still returned.
    if (control_ && partId && name)
        control_->partName(partId, name);
    return S_OK;
}

}  // namespace korvala::model
