/*
 * Turns the importer's calls into engine events: each call writes its arguments into the sync
 * object's pending record and then raises an event code through the engine's syncEvent. For most
 * fields the record keeps pointers into the caller's arrays rather than copies. initSyncObject
 * must run first, since it makes the sync object the engine is initialised with and gives it the
 * control. Creation calls raise through raiseChecked and throw when the engine refuses; the later
 * view, selection and highlight calls use raise and ignore or return its answer. Named textures,
 * the sky box resources and the face records in faces_ persist between calls.
 */
#include "model/client_document.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

#include "model/halvorn_stream_bridge.h"
#include "platform/com/error_info.h"
#include "platform/com/hresult_exception.h"
#include "platform/entry_point.h"
#include "platform/log.h"
#include "platform/number_text.h"

namespace korvala::model {

using namespace korvala::platform;
namespace ev = korvala::engine;
namespace gfx = korvala::platform::gfx;

namespace {

// A null text becomes nullopt rather than an empty string, so an absent id stays distinguishable
// from an empty one.
std::optional<std::string> textOf(const char* text) {
    if (!text)
        return std::nullopt;
    return std::string(text);
}

const char* printable(const char* text) {
    return text ? text : "(null)";
}

// A feature index read from untrusted doubles; nullopt when it is none.
std::optional<int> toFeatureIndex(double value) {
    if (!std::isfinite(value) || value < 0 || value > 2147483647.0)
        return std::nullopt;
    // Truncates toward zero, so 3.7 gives 3; 2147483647.0 is the largest int, and NaN, infinities
    // and negatives were turned away above.
    return static_cast<int>(value);
}

// Rotation about z by angle (radians) of a row-vector 4x4 matrix.
void rotateZ(float* m, double angle) {
    float c = static_cast<float>(std::cos(angle)), s = static_cast<float>(std::sin(angle));
    float r[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float out[16];
    // Computes m times r into out first, because writing into m directly would overwrite entries
    // still needed; with m the identity, m becomes r.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += m[4 * i + k] * r[4 * k + j];
            out[4 * i + j] = sum;
        }
    std::copy_n(out, 16, m);
}

}  // namespace

// Brightens near-black colours in place: only when all of m[0..2] are below 0.05 does each gain
// 0.05, likewise 0.15 for m[3..5]; (0.01, 0.02, 0.0) becomes (0.06, 0.07, 0.05) while (0.01, 0.2,
// 0.0) stays. Null is left alone.
void brightenMaterial(double* m) {
    if (!m)
        return;
    if (m[0] < 0.05 && m[1] < 0.05 && m[2] < 0.05)
        for (int i = 0; i < 3; ++i)
            m[i] += 0.05;
    if (m[3] < 0.15 && m[4] < 0.15 && m[5] < 0.15)
        for (int i = 3; i < 6; ++i)
            m[i] += 0.15;
}

void brightenFeatureMaterial(double* e) {
    // The feature's diffuse colour: material indices 3, 4, 5 sit one further on.
    if (e[4] < 0.1 && e[5] < 0.1 && e[6] < 0.1)
        for (int i = 4; i < 7; ++i)
            e[i] += 0.1;
}

// A cube of side 20 about the origin, each face as two triangles of 5-float vertices (x, y, z, u,
// v): 6 x 6 x 5 = 180 floats.
std::array<float, 180> skyBoxVertices() {
    using C = std::array<float, 3>;
    static constexpr std::array<std::array<C, 4>, 6> faces = {{
        {{{10, 10, 10}, {10, -10, 10}, {10, -10, -10}, {10, 10, -10}}},      // +X
        {{{-10, 10, -10}, {-10, -10, -10}, {-10, -10, 10}, {-10, 10, 10}}},  // -X
        {{{-10, 10, -10}, {-10, 10, 10}, {10, 10, 10}, {10, 10, -10}}},      // +Y
        {{{-10, -10, 10}, {-10, -10, -10}, {10, -10, -10}, {10, -10, 10}}},  // -Y
        {{{-10, 10, 10}, {-10, -10, 10}, {10, -10, 10}, {10, 10, 10}}},      // +Z
        {{{10, 10, -10}, {10, -10, -10}, {-10, -10, -10}, {-10, 10, -10}}},  // -Z
    }};
    static constexpr std::array<std::array<float, 2>, 4> uv = {{{0, 0}, {0, 1}, {1, 1}, {1, 0}}};
    // The two triangles of each face use corners (0, 2, 1) and (0, 3, 2); each corner brings its
    // own uv, so corner 2 always maps to (1, 1).
    static constexpr int order[6] = {0, 2, 1, 0, 3, 2};
    std::array<float, 180> out{};
    std::size_t k = 0;
    for (const auto& face : faces) {
        for (int corner : order) {
            for (float v : face[corner])
                out[k++] = v;
            out[k++] = uv[corner][0];
            out[k++] = uv[corner][1];
        }
    }
    return out;
}

// Expects 3 bytes per pixel and copies them unchanged; alpha measures distance from the first
// pixel: d is the sum of the three byte differences (0 to 765) and alpha = trunc(300 x sqrt(d /
// 765)), capped at 255.
std::vector<std::uint8_t> textureTexels(const std::uint8_t* pixels, long width, long height) {
    std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> texels(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = pixels + 3 * i;
        int d =
            std::abs(p[0] - pixels[0]) + std::abs(p[1] - pixels[1]) + std::abs(p[2] - pixels[2]);
        // A pixel equal to the first gets alpha 0, d = 3 gives 18, and any d of 553 or more
        // reaches 255.
        double alpha = std::trunc(300.0 * std::sqrt(d / 3.0 / 255.0));
        texels[4 * i + 0] = p[0];
        texels[4 * i + 1] = p[1];
        texels[4 * i + 2] = p[2];
        texels[4 * i + 3] = static_cast<std::uint8_t>(std::min(255.0, alpha));
    }
    return texels;
}

CClientDocument::CClientDocument(std::shared_ptr<ev::IHalvornDocument> engine)
    : engine_(std::move(engine)), sync_(std::make_unique<CClientDocumentSync>()) {}

CClientDocument::~CClientDocument() = default;

HRESULT CClientDocument::initSyncObject(gfx::Device* device, IClientControl* control) {
    TraceScope scope("initSyncObject");
    auto failure = catchFailure([&] {
        control_ = control;
        sync_ = std::make_unique<CClientDocumentSync>();
        device_ = device;
        if (!engine_)
            throw HResultException(E_POINTER, "no engine document");
        // The engine is initialised with the new sync object, so later events read that object's
        // pending record; the control is handed to it only after every step succeeded.
        throwIfFailed(engine_->initialize(sync_.get(), device));
        const float green[3] = {0.0f, 1.0f, 0.0f};
        throwIfFailed(engine_->setFloatPropertyValue(0, green));
        std::string version;
        throwIfFailed(engine_->getVersion(&version));
        versionText_ = version + "\n";
        sync_->setControl(control);
    });
    if (!failure)
        return S_OK;
    // Indexed by the failure kind's integer value, so this list must follow the order of
    // CaughtFailure::Kind.
    static constexpr const char* kinds[] = {"std::exception", "se_translator::exception",
                                            "HRESULT exception", "exception", "unknown exception"};
    std::string first = std::string("initSyncObject: ") + kinds[static_cast<int>(failure->kind)];
    std::string second = failure->kind == CaughtFailure::Kind::HResult
                             ? "HRESULT( " + failure->hresultText + " ) " + failure->message
                             : failure->message;
    if (control_)
        control_->fail(first, second);
    // Only a failed HRESULT carried by the exception is passed on; every other failure, including
    // an HRESULT exception holding a success code, answers E_FAIL.
    HRESULT hr = failure->kind == CaughtFailure::Kind::HResult && FAILED(failure->code)
                     ? failure->code
                     : E_FAIL;
    return scope.hr = reportError(hr, first + "\n" + second);
}

// Every event goes out with handle 0 and the engine's answer is returned unchanged; with no engine
// nothing is raised.
HRESULT CClientDocument::raise(long code) {
    if (!engine_)
        return E_POINTER;
    return engine_->syncEvent(0, code);
}

void CClientDocument::raiseChecked(long code) {
    // Clears error information first so that any left after a failure comes from this event; a
    // failing answer becomes an exception.
    clearErrorInfo();
    throwIfFailed(raise(code));
}

// The pointer is owned by textures_, whose entry clearScene or a new texture of the same name can
// release; null and unknown names give null.
Texture* CClientDocument::findTexture(const char* name) const {
    if (!name)
        return nullptr;
    auto found = textures_.find(name);
    return found == textures_.end() ? nullptr : found->second.get();
}

Texture* CClientDocument::texture(const std::string& name) const {
    return findTexture(name.c_str());
}

// The arrays are not copied: pending keeps the caller's pointers for PartDocumentAdded. When the
// engine refuses, raiseChecked throws before faces_ or partsCreated_ change; a part without an id
// is counted but not added to faces_.
void CClientDocument::createNewPart(const char* id, const float* v, const float* n, const float* uv,
                                    long vfc, const std::int32_t* i, long ic,
                                    const std::int32_t* fl, long fc) {
    TraceScope scope(formatText("createNewPart: %s, vas=%ld,ias=%ld,v=%p,n=%p,i=%p", printable(id),
                                vfc, ic, static_cast<const void*>(v), static_cast<const void*>(n),
                                static_cast<const void*>(i)));
    auto& p = sync_->pending;
    p.partId = textOf(id);
    p.vertices = v;
    p.normals = n;
    p.textureCoordinates = uv;
    p.indices = i;
    p.featureCounts = fl;
    p.vertexFloatCount = vfc;
    p.indexCount = ic;
    p.featureCount = fc;
    raiseChecked(ev::PartDocumentAdded);
    if (p.partId)
        faces_.addPart(*p.partId, v, vfc, i, ic, fl, fc);
    ++partsCreated_;
}

void CClientDocument::createNewPlaceholderPart(const char* id, long vfc, long ic, long fc,
                                               const double* box) {
    TraceScope scope(formatText("createNewPart (Placeholder): %s", printable(id)));
    auto& p = sync_->pending;
    p.partId = textOf(id);
    p.box = box;
    p.vertexFloatCount = vfc;
    p.indexCount = ic;
    p.featureCount = fc;
    p.vertices = nullptr;
    p.normals = nullptr;
    p.indices = nullptr;
    // The arrays of an earlier part were borrowed for its own event only;
    // the engine must not read them again for this one.
    p.textureCoordinates = nullptr;
    p.featureCounts = nullptr;
    raiseChecked(ev::PartDocumentAdded);
    ++partsCreated_;
}

// Shared by both component calls: fills pending, raises ComponentAdded, and only once the engine
// accepts places the component in faces_ and counts it.
void CClientDocument::componentCommon(const char* partId, const char* name, const char* matExt,
                                      const double* t, double* m, long twoSided, double* fm,
                                      long nfm, const double* tex) {
    auto& p = sync_->pending;
    p.partId = textOf(partId);
    p.componentId = textOf(name);
    p.transformation = t;
    p.material = m;
    if (nfm < 0 || !fm)
        nfm = 0;
    p.featureMaterialCount = nfm;
    p.featureMaterials.clear();
    brightenMaterial(m);
    // Each entry is 15 doubles: entry[0] the feature index, the 14 after it its material,
    // brightened in place even when the index is refused; a later entry with the same index
    // replaces an earlier one.
    for (long k = 0; k < nfm; ++k) {
        double* entry = fm + 15 * k;
        brightenFeatureMaterial(entry);
        // Untrusted numbers: an entry whose index is no feature index is left out.
        if (auto index = toFeatureIndex(entry[0]))
            p.featureMaterials[*index] = entry + 1;
    }
    p.doubleSided = twoSided == 1;
    Texture* texture = findTexture(matExt);
    // A texture is attached only when matExt names a loaded texture and tex is given; the angle is
    // asin(tex[4]) in degrees, so tex[4] = 0.5 gives 30.
    if (matExt && texture && tex) {
        p.extensionElements[0] = texture;
        p.textureScale = static_cast<float>(tex[10]);
        p.textureAngle = static_cast<float>(std::asin(tex[4]) * 180.0 / std::numbers::pi);
    } else {
        // Cleared so an earlier call's texture does not carry over to this component.
        p.extensionElements[0] = nullptr;
    }
    raiseChecked(ev::ComponentAdded);
    if (p.componentId && p.partId)
        faces_.placeComponent(*p.componentId, *p.partId, t);
    ++componentsCreated_;
}

void CClientDocument::createNewComponent(const char* partId, const char* name, const char* matExt,
                                         const double* t, double* m, long twoSided, double* fm,
                                         long nfm, const double* tex) {
    TraceScope scope(formatText("createNewComponent: %s(%s) nfm=%ld,t=%p", printable(partId),
                                printable(name), nfm, static_cast<const void*>(t)));
    componentCommon(partId, name, matExt, t, m, twoSided, fm, nfm, tex);
}

void CClientDocument::createNewComponent2(const char* partId, const char* name, const char* matExt,
                                          const double* t, double* m, long twoSided, double* fm,
                                          const double* ft, long nfm, const double* tex) {
    TraceScope scope(formatText("createNewComponent2: %s(%s) nfm=%ld,t=%p", printable(partId),
                                printable(name), nfm, static_cast<const void*>(t)));
    float params[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    if (tex)
        for (int i = 0; i < 16; ++i)
            params[i] = static_cast<float>(tex[i]);
    std::map<int, FeatureTexture> featureTextures;
    // Each ft entry is 5 doubles: feature index, texture number, angle in radians, x scale, y
    // scale; the texture is looked up by the number's decimal text, and entries lacking that
    // texture or a valid index are skipped.
    for (long k = 0; ft && k < nfm; ++k) {
        const double* e = ft + 5 * k;
        auto number = toFeatureIndex(e[1]);
        Texture* texture = number ? findTexture(std::to_string(*number).c_str()) : nullptr;
        auto index = toFeatureIndex(e[0]);
        if (!texture || !index)
            continue;
        featureTextures[*index] = {static_cast<float>(e[3]), static_cast<float>(e[4]),
                                   static_cast<float>(e[2]), texture};
        // Each accepted entry rebuilds params as diag(e[3], e[4], 1, 1) turned by e[2], so only
        // the last one reaches componentCommon as tex; e = {2, 7, 0, 2, 3} gives diag(2, 3, 1, 1)
        // and feature 2 textured by "7".
        std::fill(params, params + 16, 0.0f);
        params[0] = static_cast<float>(e[3]);
        params[5] = static_cast<float>(e[4]);
        params[10] = params[15] = 1.0f;
        rotateZ(params, e[2]);
    }
    double asDoubles[16];
    for (int i = 0; i < 16; ++i)
        asDoubles[i] = params[i];
    // Stored before componentCommon, which raises the event these travel with.
    sync_->pending.featureTextures = std::move(featureTextures);
    componentCommon(partId, name, matExt, t, m, twoSided, fm, nfm, asDoubles);
}

void CClientDocument::createNewMaterialExtension(long type, const char* const* names,
                                                 double value) {
    TraceScope scope("createNewMaterialExtension");
    auto& p = sync_->pending;
    p.extensionValue = static_cast<float>(value);
    const char* first = names ? names[0] : nullptr;
    const char* second = names ? names[1] : nullptr;
    // Maps type to kind: 1 to 2, 2 to 1, 3 and 4 to themselves, 5 to 6; any other type keeps the
    // previous kind and elements yet is still raised. A non-null names must hold two entries; an
    // unknown name gives a null element.
    switch (type) {
        case 1:
            p.extensionKind = 2;
            // Without an environment element, element 0 keeps what an earlier call put there.
            if (environmentElement_)
                p.extensionElements[0] = environmentElement_;
            break;
        case 2:
            p.extensionKind = 1;
            p.extensionElements[0] = findTexture(first);
            break;
        case 3:
            p.extensionKind = 3;
            p.extensionElements[0] = findTexture(first);
            break;
        case 4:
            p.extensionKind = 4;
            p.extensionElements[0] = findTexture(first);
            p.extensionElements[1] = environmentElement_;
            p.extensionElements[2] = findTexture(second);
            break;
        case 5:
            p.extensionKind = 6;
            break;
        default:
            break;
    }
    raiseChecked(ev::ComponentMateriaExtensionChanged);
}

namespace {

// A managed A8R8G8B8 texture with a full chain whose top level holds texels
// (4 bytes each). Answers the failure without keeping anything.
HRESULT makeTexture(gfx::Device& device, long width, long height,
                    const std::vector<std::uint8_t>& texels, std::shared_ptr<gfx::Texture>& out) {
    std::shared_ptr<gfx::Texture> texture;
    HRESULT hr = device.createTexture(static_cast<gfx::UINT>(width), static_cast<gfx::UINT>(height),
                                      0, 0, gfx::D3DFMT_A8R8G8B8, gfx::D3DPOOL_MANAGED, texture);
    if (FAILED(hr))
        return hr;
    if (!texture)
        return E_POINTER;
    gfx::LockedRect locked{};
    hr = texture->lockRect(0, locked, nullptr, 0);
    if (FAILED(hr))
        return hr;
    // Copied row by row because the locked pitch may exceed width x 4; with width 3 each 12-byte
    // row starts at y x Pitch.
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    for (long y = 0; y < height; ++y)
        std::memcpy(
            static_cast<std::uint8_t*>(locked.pBits) + static_cast<std::size_t>(y) * locked.Pitch,
            texels.data() + static_cast<std::size_t>(y) * row, row);
    hr = texture->unlockRect(0);
    if (FAILED(hr))
        return hr;
    out = std::move(texture);
    return S_OK;
}

// Each side from 1 to 16384, which keeps width x height x 4 at most 1,073,741,824 bytes.
bool plausibleSize(long width, long height) {
    return width > 0 && height > 0 && width <= 16384 && height <= 16384;
}

}  // namespace

// pixels must hold width x height x 3 bytes; a texture already kept under the same name is
// replaced.
void CClientDocument::createNewTexture(const char* name, const std::uint8_t* pixels, long width,
                                       long height) {
    TraceScope scope(formatText("createNewTexture: %s", printable(name)));
    if (!name || !pixels)
        throw HResultException(E_POINTER, "createNewTexture: no name or no pixels");
    if (!plausibleSize(width, height))
        throw HResultException(E_INVALIDARG, "createNewTexture: impossible size");
    std::shared_ptr<gfx::Texture> texture;
    if (!device_ ||
        FAILED(makeTexture(*device_, width, height, textureTexels(pixels, width, height), texture)))
        throw std::runtime_error("Texture allocation failed! - CClientDocument::createNewTexture");
    textures_[name] = std::move(texture);
}

void CClientDocument::createSkyBox(long width, long height, const std::uint8_t* const* faces) {
    TraceScope scope("createSkyBox");
    // Everything is made into locals first: on failure it is all released
    // as they go, and the sky box shown so far stays.
    std::array<std::shared_ptr<gfx::Texture>, 6> textures;
    std::shared_ptr<gfx::VertexBuffer> vertices;
    std::shared_ptr<gfx::VertexDeclaration> declaration;
    gfx::Caps caps{};
    // ok chains the steps: once false, every later step is skipped and the exception below is
    // thrown.
    bool ok =
        device_ && faces && plausibleSize(width, height) && SUCCEEDED(device_->getDeviceCaps(caps));
    const std::size_t count =
        ok ? static_cast<std::size_t>(width) * static_cast<std::size_t>(height) : 0;
    for (int f = 0; ok && f < 6; ++f) {
        if (!faces[f]) {
            ok = false;
            break;
        }
        std::vector<std::uint8_t> texels(count * 4);
        for (std::size_t i = 0; i < count; ++i) {
            // The three bytes of each input pixel are written in reverse order with alpha 255;
            // each face must hold width x height x 3 bytes.
            texels[4 * i + 0] = faces[f][3 * i + 2];
            texels[4 * i + 1] = faces[f][3 * i + 1];
            texels[4 * i + 2] = faces[f][3 * i + 0];
            texels[4 * i + 3] = 255;
        }
        ok = SUCCEEDED(makeTexture(*device_, width, height, texels, textures[f]));
    }
    if (ok) {
        const gfx::VertexElement elements[] = {
            {0, 0, gfx::D3DDECLTYPE_FLOAT3, gfx::D3DDECLMETHOD_DEFAULT, gfx::D3DDECLUSAGE_POSITION,
             0},
            {0, 12, gfx::D3DDECLTYPE_FLOAT2, gfx::D3DDECLMETHOD_DEFAULT, gfx::D3DDECLUSAGE_TEXCOORD,
             0},
        };
        ok = SUCCEEDED(device_->createVertexDeclaration(elements, declaration)) && declaration;
    }
    if (ok) {
        auto cube = skyBoxVertices();
        void* data = nullptr;
        ok = SUCCEEDED(device_->createVertexBuffer(static_cast<gfx::UINT>(sizeof cube),
                                                   gfx::D3DUSAGE_WRITEONLY, 0, gfx::D3DPOOL_MANAGED,
                                                   vertices)) &&
             vertices && SUCCEEDED(vertices->lock(0, 0, &data, 0));
        if (ok) {
            std::memcpy(data, cube.data(), sizeof cube);
            ok = SUCCEEDED(vertices->unlock());
        }
    }
    if (!ok)
        throw std::runtime_error("Skybox allocation error! - CClientDocument::createSkyBox ");
    // Only now are the previous sky box resources replaced and the flags set.
    skyBoxTextures_ = std::move(textures);
    skyBoxVertices_ = std::move(vertices);
    skyBoxDeclaration_ = std::move(declaration);
    skyBoxCreated_ = true;
    skyBoxShown_ = true;
}

HRESULT CClientDocument::partExists(const char* id) {
    return engine_ ? engine_->partExists(id) : E_POINTER;
}
HRESULT CClientDocument::partExists2(const char* id) {
    return engine_ ? engine_->partExists2(id) : E_POINTER;
}

// Property 7 is read as min x, y, z then max x, y, z; with no engine or a failed read, bounds_
// keeps earlier values. The diagonal is the length of max - min: (0, 0, 0) to (3, 4, 0) gives 5.
void CClientDocument::fetchBounds() {
    float b[6] = {};
    if (engine_ && SUCCEEDED(engine_->getFloatPropertyValue(7, b)))
        std::copy_n(b, 6, bounds_.begin());
    double sum = 0;
    for (int i = 0; i < 3; ++i) {
        double d = static_cast<double>(bounds_[i + 3]) - bounds_[i];
        sum += d * d;
    }
    diagonal_ = static_cast<float>(std::sqrt(sum));
}

void CClientDocument::commitScene() {
    TraceScope scope("commitScene");
    raiseChecked(ev::CommitChanges);
    committed_ = true;
    fetchBounds();
    // The midpoint of the bounds: (0, 0, 0) to (2, 4, 6) gives (1, 2, 3).
    for (int i = 0; i < 3; ++i)
        centre_[i] = (bounds_[i] + bounds_[i + 3]) / 2;
}

void CClientDocument::parseURL(const char* text) {
    TraceScope scope(formatText("parseURL: %s", printable(text)));
    partsCreated_ = 0;
    componentsCreated_ = 0;
    std::shared_ptr<IImport> importer = control_ ? control_->importer() : nullptr;
    auto bridge = std::make_unique<CHalvornStreamBridge>();
    bridge->setHost(importer);
    HRESULT loaded = bridge->load(text);
    // Read right after the failed load, before raiseChecked below clears the error information.
    std::string loadError = FAILED(loaded) ? errorInfo() : std::string();
    // Commits only when commitScene has not run; a load that failed partway is committed too, and
    // its failure is thrown after the bridge is released unless the commit throws first.
    if (!committed_)
        raiseChecked(ev::CommitChanges);
    fetchBounds();
    bridge.reset();
    if (FAILED(loaded))
        throw HResultException(loaded, loadError);
}

void CClientDocument::setComponentTransparency(const char* component, double opacity) {
    TraceScope scope(formatText("setComponentTransparency: %s", printable(component)));
    auto& p = sync_->pending;
    p.componentId = textOf(component);
    // transparencyMaterial_ is a member, so the pointer left in pending stays valid after this
    // call; only element 10 changes.
    transparencyMaterial_[10] = opacity;
    p.material = transparencyMaterial_.data();
    raise(ev::ComponentTransparencyChanged);
    if (control_ && component)
        control_->sendComponentVisible(component, static_cast<long>(std::trunc(opacity * 100)));
}

void CClientDocument::setComponentMaterial(const char* component, const double* material) {
    TraceScope scope(formatText("setComponentMaterial: %s", printable(component)));
    auto& p = sync_->pending;
    p.componentId = textOf(component);
    p.material = material;
    // Cleared so a texture attached by an earlier component call is not applied with this
    // material.
    p.extensionElements[0] = nullptr;
    raise(ev::ComponentMaterialChanged);
}

void CClientDocument::setComponentFeatureMaterials(const char* component, const double* material) {
    TraceScope scope(formatText("setComponentFeatureMaterials: %s", printable(component)));
    auto& p = sync_->pending;
    p.componentId = textOf(component);
    p.material = material;
    // Without entries of their own, the features answer the material.
    p.featureMaterials.clear();
    p.featureTextures.clear();
    raise(ev::ComponentFeatureMaterialChanged);
}

void CClientDocument::selectComponent(const char* component) {
    TraceScope scope(formatText("selectComponent: %s", printable(component)));
    sync_->pending.componentId = textOf(component);
    raise(ev::ComponentSelected);
}

void CClientDocument::deselectComponent(const char* component) {
    TraceScope scope(formatText("deselectComponent: %s", printable(component)));
    sync_->pending.componentId = textOf(component);
    raise(ev::ComponentDeSelected);
}

void CClientDocument::showComponent(const char* component) {
    TraceScope scope(formatText("showComponent: %s", printable(component)));
    sync_->pending.componentId = textOf(component);
    raise(ev::ComponentShown);
    if (control_ && component)
        control_->sendComponentVisible(component, 1100);
}

void CClientDocument::hideComponent(const char* component) {
    TraceScope scope(formatText("hideComponent: %s", printable(component)));
    sync_->pending.componentId = textOf(component);
    raise(ev::ComponentHidden);
    if (control_ && component)
        control_->sendComponentVisible(component, 1000);
}

void CClientDocument::clearScene() {
    TraceScope scope("clearScene");
    // Named textures and face records are dropped before the engine clears; the sky box resources
    // are kept.
    textures_.clear();
    faces_.clear();
    raise(ev::SceneCleared);
}

void CClientDocument::pickViewport(long x, long y) {
    TraceScope scope("pickViewport");
    auto& p = sync_->pending;
    p.x = x;
    p.y = y;
    if (device_)
        device_->lightEnable(0, gfx::FALSE);
    raise(ev::ViewportPickSelection);
    if (device_)
        device_->lightEnable(0, gfx::TRUE);
}

HRESULT CClientDocument::highlightPoint(long x, long y, const void* target) {
    TraceScope scope("highlightPoint");
    auto& p = sync_->pending;
    p.x = x;
    p.y = y;
    p.highlightTargets[0] = target;
    HRESULT result = raise(ev::DynamicPointHighlight);
    highlightHit_ = result == 1;
    if (control_) {
        double px = 0, py = 0, pz = 0;
        // Only S_OK counts as a point; otherwise the control gets had = false with zero
        // coordinates.
        bool had = engine_ && engine_->getPickedPoint(&px, &py, &pz) == S_OK;
        control_->takePickedPoint(had, px, py, pz);
    }
    return result;
}

HRESULT CClientDocument::highlightComponent(long x, long y, const void* target) {
    TraceScope scope("highlightComponent");
    auto& p = sync_->pending;
    p.pickMode = control_ && control_->hasNotificationSink() ? 1 : 0;
    p.x = x;
    p.y = y;
    p.highlightTargets[0] = target;
    HRESULT result = raise(ev::DynamicHighlight);
    // Answers of 0 or below return at once without notifying the host; 2 and 3 take the engine's
    // highlighted id when given, 4 clears it, other positive answers keep it.
    if (result <= 0)
        return result;
    if (result == 2 || result == 3) {
        std::string id;
        if (engine_ && engine_->getHighlightedId(&id) == S_OK)
            highlightedId_ = id;
    } else if (result == 4) {
        highlightedId_.clear();
    }
    // A nonzero host reply sets pickMode to 2, otherwise 0, and a second DynamicHighlight carries
    // it; its answer is ignored and the first is returned.
    if (p.pickMode == 1) {
        long answer = control_->hoverNotify(x, y, highlightedId_);
        p.pickMode = answer != 0 ? 2 : 0;
        raise(ev::DynamicHighlight);
    }
    return result;
}

void CClientDocument::removeClipPlane(const char* plane) {
    TraceScope scope("removeClipPlane");
    sync_->pending.planeId = textOf(plane);
    raise(ev::UserClipPlaneRemoved);
}

void CClientDocument::changeClipPlane(const char* planeId, const double* plane, const double* box) {
    TraceScope scope("changeClipPlane");
    auto& p = sync_->pending;
    p.planeId = textOf(planeId);
    // The six plane values are copied under the id, unlike box, whose pointer is kept; a later
    // change of the same id overwrites them.
    if (planeId && plane)
        std::copy_n(plane, 6, p.clipPlanes[planeId].begin());
    p.box = box;
    raise(ev::UserClipPlaneChanged);
}

void CClientDocument::setComponentTransformation(const char* component,
                                                 const double* transformation) {
    TraceScope scope(formatText("setComponentTransformation: %s", printable(component)));
    auto& p = sync_->pending;
    p.componentId = textOf(component);
    p.transformation = transformation;
    raise(ev::ComponentTransformationChanged);
    if (p.componentId)
        faces_.moveComponent(*p.componentId, transformation);
}

void CClientDocument::addTextLabel(const char* id, const void* text, long x, long y) {
    TraceScope scope("addTextLabel");
    auto& p = sync_->pending;
    // Events reuse pending's slots: the label's id travels in partId and its text pointer as the
    // one-shot object.
    p.partId = textOf(id);
    p.oneShotObject = text;
    p.oneShotSet = true;
    p.x = x;
    p.y = y;
    raise(ev::TextLabelAdded);
}

void CClientDocument::addTextAnnotation(const char* id, const char* text, long x, long y) {
    TraceScope scope("addTextAnnotation");
    auto& p = sync_->pending;
    p.partId = textOf(id);
    // The annotation text travels in the componentId slot.
    p.componentId = textOf(text);
    p.x = x;
    p.y = y;
    raise(ev::TextAnnotationAdded);
}

void CClientDocument::removeTextAnnotation(const char* id) {
    TraceScope scope("removeTextAnnotation");
    sync_->pending.partId = textOf(id);
    raise(ev::TextAnnotationRemoved);
}

void CClientDocument::createView(const char* viewId) {
    TraceScope scope("createView");
    // The view calls only name the view in viewId; the engine's answers are ignored.
    sync_->pending.viewId = textOf(viewId);
    raise(ev::ViewCreated);
}

void CClientDocument::removeView(const char* viewId) {
    TraceScope scope("removeView");
    sync_->pending.viewId = textOf(viewId);
    raise(ev::ViewRemoved);
}

void CClientDocument::activateView(const char* viewId) {
    TraceScope scope("activateView");
    sync_->pending.viewId = textOf(viewId);
    raise(ev::ViewActivated);
}

void CClientDocument::addHudElement(const char* id, Texture* texture, long x, long y, long width,
                                    long height, long anchor) {
    TraceScope scope("addHudElement");
    auto& p = sync_->pending;
    p.partId = textOf(id);
    p.hudTexture = texture;
    p.x = x;
    p.y = y;
    p.hudWidth = width;
    p.hudHeight = height;
    p.hudAnchor = anchor;
    raise(ev::HudElementAdded);
}

void CClientDocument::removeHudElement(const char* id) {
    TraceScope scope("removeHudElement");
    // Only the id is set; other fields keep what earlier calls left in pending.
    sync_->pending.partId = textOf(id);
    raise(ev::HudElementRemoved);
}

}  // namespace korvala::model
