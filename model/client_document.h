#pragma once
// CClientDocument: the viewer control's side of the model and the single way
// the scene is changed. It keeps no geometry for drawing (only a copy of the
// faces' triangles for measuring on them): for each change it fills the
// pending record of its CClientDocumentSync, raises the matching event on the
// engine document, and the engine pulls the details back inside that call.
// It keeps the textures it made (by name), the sky box, counters, the scene
// bounds of the last commit and a few flags. User-interface thread only.
//
// Creation operations, commitScene and parseURL throw when the engine answers
// a failure (HResultException carrying the engine's error text); the
// notification operations ignore the engine's answer.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/halvorn_document.h"
#include "model/client_control.h"
#include "model/face_geometry.h"
#include "model/client_document_sync.h"
#include "platform/gfx/device.h"

namespace korvala::model {

class CClientDocument {
public:
    explicit CClientDocument(std::shared_ptr<engine::IHalvornDocument> engine);
    ~CClientDocument();

    // Once, while the control creates its window. On failure the control is
    // switched to its failed state; the failure's HRESULT is answered.
    HRESULT initSyncObject(platform::gfx::Device* device, IClientControl* control);

    // --- creation (the import operations) ---
    void createNewPart(const char* id, const float* vertices, const float* normals,
                       const float* textureCoordinates, long vertexFloatCount,
                       const std::int32_t* indices, long indexCount,
                       const std::int32_t* featureCounts, long featureCount);
    void createNewPlaceholderPart(const char* id, long vertexFloatCount, long indexCount,
                                  long featureCount, const double* box);
    // Brightens material (and the feature materials) in place.
    void createNewComponent(const char* partId, const char* name, const char* materialExtension,
                            const double* transformation, double* material, long doubleSided,
                            double* featureMaterials, long featureMaterialCount,
                            const double* textureParameters);
    void createNewComponent2(const char* partId, const char* name, const char* materialExtension,
                             const double* transformation, double* material, long doubleSided,
                             double* featureMaterials, const double* featureTextures,
                             long featureMaterialCount, const double* textureParameters);
    void createNewMaterialExtension(long type, const char* const* names, double value);
    void createNewTexture(const char* name, const std::uint8_t* pixels, long width, long height);
    void createSkyBox(long width, long height, const std::uint8_t* const* faces);
    HRESULT partExists(const char* id);
    HRESULT partExists2(const char* id);
    void commitScene();
    // Loads a model identifier through a stream bridge. Throws when the load
    // failed (a refused identifier, a truncated or damaged stream) after
    // committing whatever was read.
    void parseURL(const char* text);

    // --- notifications ---
    void setComponentTransparency(const char* component, double opacity);
    void setComponentMaterial(const char* component, const double* material);
    // Every feature of the component takes the first 14 values of material
    // (a colour for the whole part, over the colours of its faces).
    void setComponentFeatureMaterials(const char* component, const double* material);
    void selectComponent(const char* component);
    void deselectComponent(const char* component);
    void showComponent(const char* component);
    void hideComponent(const char* component);
    void clearScene();
    void pickViewport(long x, long y);
    HRESULT highlightPoint(long x, long y, const void* target);
    HRESULT highlightComponent(long x, long y, const void* target);
    void removeClipPlane(const char* plane);
    // plane: normal x, y, z then a point on the plane; box: 6 doubles the
    // engine reads as the plane's extent.
    void changeClipPlane(const char* planeId, const double* plane, const double* box);
    void setComponentTransformation(const char* component, const double* transformation);
    void addTextLabel(const char* id, const void* text, long x, long y);
    void addTextAnnotation(const char* id, const char* text, long x, long y);
    void removeTextAnnotation(const char* id);
    void createView(const char* viewId);
    void removeView(const char* viewId);
    void activateView(const char* viewId);
    void addHudElement(const char* id, Texture* texture, long x, long y, long width, long height,
                       long anchor);
    void removeHudElement(const char* id);

    // --- state ---
    CClientDocumentSync* syncObject() const { return sync_.get(); }
    Texture* texture(const std::string& name) const;
    std::size_t textureCount() const { return textures_.size(); }
    bool hasSkyBox() const { return skyBoxCreated_; }
    Texture* skyBoxTexture(int face) const { return skyBoxTextures_.at(face).get(); }
    platform::gfx::VertexBuffer* skyBoxVertexBuffer() const { return skyBoxVertices_.get(); }
    platform::gfx::VertexDeclaration* skyBoxDeclaration() const { return skyBoxDeclaration_.get(); }
    int partsCreated() const { return partsCreated_; }
    int componentsCreated() const { return componentsCreated_; }
    bool committed() const { return committed_; }
    bool highlightHit() const { return highlightHit_; }
    const std::string& highlightedId() const { return highlightedId_; }
    const std::string& versionText() const { return versionText_; }
    const std::array<float, 6>& sceneBounds() const { return bounds_; }
    float sceneDiagonal() const { return diagonal_; }
    const std::array<float, 3>& sceneCentre() const { return centre_; }
    // The faces of the parts and where the components place them.
    const FaceGeometry& faceGeometry() const { return faces_; }

private:
    HRESULT raise(long code);      // notifications: the answer is not checked
    void raiseChecked(long code);  // creation: a failure throws
    void fetchBounds();
    Texture* findTexture(const char* name) const;
    void componentCommon(const char* partId, const char* name, const char* materialExtension,
                         const double* transformation, double* material, long doubleSided,
                         double* featureMaterials, long featureMaterialCount,
                         const double* textureParameters);

    std::shared_ptr<engine::IHalvornDocument> engine_;
    std::unique_ptr<CClientDocumentSync> sync_;
    platform::gfx::Device* device_ = nullptr;
    IClientControl* control_ = nullptr;
    std::map<std::string, std::shared_ptr<Texture>> textures_;
    Texture* environmentElement_ = nullptr;  // never set by this client
    std::array<std::shared_ptr<Texture>, 6> skyBoxTextures_;
    std::shared_ptr<platform::gfx::VertexBuffer> skyBoxVertices_;
    std::shared_ptr<platform::gfx::VertexDeclaration> skyBoxDeclaration_;
    bool skyBoxCreated_ = false, skyBoxShown_ = false;
    int partsCreated_ = 0;
    int componentsCreated_ = 0;
    std::array<float, 6> bounds_{};
    float diagonal_ = 0;
    std::array<float, 3> centre_{};
    bool committed_ = false;
    bool highlightHit_ = false;
    std::string highlightedId_;
    std::string versionText_;
    FaceGeometry faces_;
    std::array<double, 15> transparencyMaterial_{};
};

// Adds 0.05 to the ambient and 0.15 to the diffuse colour of a material
// when all three of its values are that dark.
void brightenMaterial(double* material15);
// The same for a feature-material entry (15 doubles, feature index first):
// 0.1 is added to the entry's diffuse colour (entry 4, 5, 6) when all three
// are below 0.1.
void brightenFeatureMaterial(double* entry15);
// The sky box cube: 36 vertices of x, y, z, u, v.
std::array<float, 180> skyBoxVertices();
// Texels of createNewTexture: the three bytes of each pixel, then an alpha
// that grows with the distance from the first pixel's colour.
std::vector<std::uint8_t> textureTexels(const std::uint8_t* pixels, long width, long height);

}  // namespace korvala::model
