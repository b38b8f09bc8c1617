#pragma once
// What a model source (the stream bridge, a host program) calls to build a
// model: the viewer control's import interfaces and the part of its automation
// interface that takes model header values. The control implements them; the
// client document provides the import operations themselves (client_import.h).
//
// Text arguments are UTF-8 and borrowed for the call; null is allowed where an
// operation says so. Arrays are borrowed for the call; the receiver copies what
// it keeps. Single-threaded: the caller's (user-interface) thread.

#include <cstdint>
#include <string>

#include "platform/com/hresult.h"

namespace korvala::model {

using platform::HRESULT;

class IImport {
public:
    virtual ~IImport() = default;

    virtual HRESULT commitScene() = 0;
    // A part without geometry; box is 6 doubles (minimum x, y, z, maximum x, y, z).
    virtual HRESULT createNewPlaceholderPart(const char* id, long vertexFloatCount, long indexCount,
                                             long featureCount, const double* box) = 0;
    // textureCoordinates may be null; featureCounts splits indices into runs.
    virtual HRESULT createNewPart(const char* id, const float* vertices, const float* normals,
                                  const float* textureCoordinates, long vertexFloatCount,
                                  const std::int32_t* indices, long indexCount,
                                  const std::int32_t* featureCounts, long featureCount) = 0;
    // partId null or empty: only a node of the component tree. material is
    // changed in place (brightening). featureMaterials holds entries of 15
    // doubles; textureParameters, when given, 16 doubles.
    virtual HRESULT createNewComponent(const char* partId, const char* name, const char* parent,
                                       const char* materialExtension, const double* transformation,
                                       double* material, long doubleSided, double* featureMaterials,
                                       long featureMaterialCount,
                                       const double* textureParameters) = 0;
    virtual HRESULT startProgress(const char* text, long maximum) = 0;
    // E_FAIL when no indicator is shown.
    virtual HRESULT endProgress() = 0;
    // percent -1 counts one step; anything else is a percentage.
    virtual HRESULT stepProgress(long percent) = 0;
    // S_OK when the part exists, S_FALSE otherwise.
    virtual HRESULT partExists(const char* id) = 0;
    // pixels: rows of width pixels, 3 bytes each.
    virtual HRESULT createNewTexture(const char* name, const std::uint8_t* pixels, long width,
                                     long height) = 0;
    // faces: six images of width x height pixels, red, green, blue.
    virtual HRESULT createSkyBox(long width, long height, const std::uint8_t* const* faces) = 0;
    // names: two texture names (either may be null).
    virtual HRESULT createNewMaterialExtension(const char* unused, long type,
                                               const char* const* names, double value) = 0;
    virtual HRESULT partExists2(const char* id) = 0;
    // As createNewComponent, with feature textures (5 doubles per entry:
    // feature index, texture number, angle, u scale, v scale) before the count.
    virtual HRESULT createNewComponent2(const char* partId, const char* name, const char* parent,
                                        const char* materialExtension, const double* transformation,
                                        double* material, long doubleSided,
                                        double* featureMaterials, const double* featureTextures,
                                        long featureMaterialCount,
                                        const double* textureParameters) = 0;
};

class ISimpleImport {
public:
    virtual ~ISimpleImport() = default;

    virtual HRESULT createNewPart(const char* id, const float* vertices, const float* normals,
                                  long vertexFloatCount, const std::int32_t* indices,
                                  long indexCount) = 0;
    // Not implemented by the viewer: E_NOTIMPL.
    virtual HRESULT reserved1() = 0;
    virtual HRESULT reserved2() = 0;
    virtual HRESULT reserved3() = 0;
};

// The slice of the viewer control's automation interface that model sources use.
class INimbrelCtl {
public:
    virtual ~INimbrelCtl() = default;

    // Unit name and factor of the measurement tool ("--" and 1.0 until set).
    virtual HRESULT setModelScale(const char* unit, double ratio) = 0;
    virtual HRESULT put_CadSystemName(const char* name) = 0;
    // The name the stream gives the part keyed partId (for the part's
    // properties); sources without names never call it.
    virtual HRESULT put_PartName(const char* partId, const char* name) {
        (void)partId;
        (void)name;
        return 0;
    }
};

}  // namespace korvala::model
