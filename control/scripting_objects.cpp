/*
 * Scripting documents and components check on every call that the weak engine reference still
 * locks and that a client pointer is set, and otherwise report E_FAIL with kGone. Changes go to
 * the client document and reads to the engine. A document hands out a new component for each
 * identifier that the engine confirms, sharing its own client pointer and engine reference.
 */
#include "control/scripting_objects.h"

#include "engine/halvorn_document.h"
#include "model/client_document.h"
#include "platform/com/error_info.h"

namespace Nimbrel {

using korvala::platform::E_FAIL;
using korvala::platform::E_POINTER;
using korvala::platform::S_FALSE;
using korvala::platform::S_OK;

namespace {

constexpr const char* kGone = "The viewer has no model document.";

}  // namespace

HRESULT CHV_3dDocument::getComponent(const std::string& id,
                                     std::shared_ptr<IHV_3dComponent>* component) {
    if (!component)
        return E_POINTER;
    // Cleared before any check, so the caller gets a null component on E_FAIL and on S_FALSE
    // alike.
    component->reset();
    auto engine = engine_.lock();
    if (!engine || !client_)
        return korvala::platform::reportError(E_FAIL, kGone);
    // Any answer other than S_OK from componentExists, failures included, becomes S_FALSE here.
    if (engine->componentExists(id.c_str()) != S_OK)
        return S_FALSE;
    *component = std::make_shared<CHV_3dComponent>(id, client_, engine_);
    return S_OK;
}

HRESULT CHV_3dDocument::commitChanges() {
    auto engine = engine_.lock();
    if (!engine || !client_)
        return korvala::platform::reportError(E_FAIL, kGone);
    // An exception from commitScene is reported as E_FAIL carrying its message instead of reaching
    // the caller.
    try {
        client_->commitScene();
    } catch (const std::exception& e) {
        return korvala::platform::reportError(E_FAIL, e.what());
    }
    return S_OK;
}

// Declares a local engine that the getters below use, locking the weak reference again on each
// call. It returns from the enclosing method, so it goes after each null-pointer check.
#define KORVALA_COMPONENT_DOCUMENTS() \
    auto engine = engine_.lock();     \
    if (!engine || !client_)          \
        return korvala::platform::reportError(E_FAIL, kGone);

HRESULT CHV_3dComponent::setMaterial(const double* material) {
    if (!material)
        return E_POINTER;
    KORVALA_COMPONENT_DOCUMENTS()
    client_->setComponentMaterial(id_.c_str(), material);
    return S_OK;
}

HRESULT CHV_3dComponent::getMaterial(double* material) {
    if (!material)
        return E_POINTER;
    KORVALA_COMPONENT_DOCUMENTS()
    engine->getComponentMaterial(id_.c_str(), material);
    return S_OK;
}

HRESULT CHV_3dComponent::setTransformation(const double* transformation) {
    if (!transformation)
        return E_POINTER;
    KORVALA_COMPONENT_DOCUMENTS()
    client_->setComponentTransformation(id_.c_str(), transformation);
    return S_OK;
}

HRESULT CHV_3dComponent::getTransformation(double* transformation) {
    if (!transformation)
        return E_POINTER;
    KORVALA_COMPONENT_DOCUMENTS()
    engine->getComponentTransformation(id_.c_str(), transformation);
    return S_OK;
}

HRESULT CHV_3dComponent::setTransparency(double transparency) {
    KORVALA_COMPONENT_DOCUMENTS()
    client_->setComponentTransparency(id_.c_str(), 1.0 - transparency);
    return S_OK;
}

// Any non-zero value shows the component; only 0 hides it.
HRESULT CHV_3dComponent::setVisible(short visible) {
    KORVALA_COMPONENT_DOCUMENTS()
    if (visible != 0)
        client_->showComponent(id_.c_str());
    else
        client_->hideComponent(id_.c_str());
    return S_OK;
}

#undef KORVALA_COMPONENT_DOCUMENTS

}  // namespace Nimbrel
