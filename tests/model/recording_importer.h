/*
 * Stands in for the engine behind the three import interfaces so tests can check what the stream
 * bridge sent. Each recording method appends its operation name to calls. It also copies the
 * borrowed arrays into an ImportedPart or ImportedComponent, so the data can be inspected after
 * the bridge's pointers are gone. Nodes and placed instances share the single components list:
 * nodes have no part id, and nodes() and placed() split the list that way while keeping call
 * order. stepProgress records only a percentage. The existence checks, texture, sky box, material
 * extension and createNewComponent2 return S_OK and leave no trace in calls.
 */
#pragma once
// An importer that records every call the stream bridge makes, with copies of
// the borrowed arrays, in the order made.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/import.h"

namespace korvala::test {

using korvala::platform::HRESULT;
using korvala::platform::S_OK;

// One createNewPart call. vertices and normals each hold vfc floats, because the bridge passes a
// single count for both arrays.
struct ImportedPart {
    std::string id;
    std::vector<float> vertices, normals;
    std::vector<std::int32_t> indices, featureCounts;
    // Only records whether a uv pointer was passed; the coordinates themselves are not copied.
    bool hasTextureCoordinates = false;
};

struct ImportedComponent {
    // Left as nullopt when the bridge passed a null pointer, so a null part id or parent can be
    // told apart from an empty string.
    std::optional<std::string> partId, parent;
    std::string name, materialExtension;
    std::vector<double> transformation;  // empty when null
    std::vector<double> material;        // empty when null
    long doubleSided = 0;
    std::vector<double> featureMaterials;  // 15 per entry
    // Copied as passed even when the array pointer was null, so a count with no entries would
    // still show here.
    long featureMaterialCount = 0;
};

class RecordingImporter : public model::IImport,
                          public model::ISimpleImport,
                          public model::INimbrelCtl {
public:
    std::vector<std::string> calls;  // operation names in order
    std::vector<ImportedPart> parts;
    std::vector<ImportedComponent> components;  // nodes too (null part id)
    // stepProgress appends here and never to calls, so checks on call order do not depend on how
    // many steps were made.
    std::vector<long> steps;
    std::vector<std::string> progressTexts;
    std::string unit, cadSystem;
    // Set only for a non-null name. An empty string means the bridge passed "", while nullopt
    // means a null name or no call at all.
    std::optional<std::string> cadSystemGiven;
    double ratio = 0;
    int commits = 0;

    // Returns pointers into components, which dangle once components grows or the importer is
    // destroyed.
    std::vector<const ImportedComponent*> nodes() const {
        std::vector<const ImportedComponent*> out;
        for (const auto& c : components)
            if (!c.partId)
                out.push_back(&c);
        return out;
    }
    std::vector<const ImportedComponent*> placed() const {
        std::vector<const ImportedComponent*> out;
        for (const auto& c : components)
            if (c.partId)
                out.push_back(&c);
        return out;
    }

    HRESULT commitScene() override {
        calls.push_back("commitScene");
        ++commits;
        return S_OK;
    }
    // Records the call name only and drops every argument.
    HRESULT createNewPlaceholderPart(const char*, long, long, long, const double*) override {
        calls.push_back("createNewPlaceholderPart");
        return S_OK;
    }
    HRESULT createNewPart(const char* id, const float* v, const float* n, const float* uv, long vfc,
                          const std::int32_t* i, long ic, const std::int32_t* fl,
                          long fc) override {
        calls.push_back("createNewPart");
        ImportedPart p;
        p.id = id ? id : "";
        // vfc counts floats, not vertices: a three-vertex triangle arrives as vfc 9 and gives 9
        // vertices and 9 normals. Each array is copied only when its pointer is non-null.
        if (v)
            p.vertices.assign(v, v + vfc);
        if (n)
            p.normals.assign(n, n + vfc);
        if (i)
            p.indices.assign(i, i + ic);
        if (fl)
            p.featureCounts.assign(fl, fl + fc);
        p.hasTextureCoordinates = uv != nullptr;
        parts.push_back(std::move(p));
        return S_OK;
    }
    HRESULT createNewComponent(const char* partId, const char* name, const char* parent,
                               const char* matExt, const double* t, double* m, long twoSided,
                               double* fm, long nfm, const double*) override {
        calls.push_back("createNewComponent");
        ImportedComponent c;
        if (partId)
            c.partId = partId;
        if (parent)
            c.parent = parent;
        c.name = name ? name : "";
        c.materialExtension = matExt ? matExt : "";
        // Reads 16 doubles for the transformation (a 4x4 matrix like the tests' kIdentity) and 15
        // for the material, so the bridge must supply at least that many behind any non-null
        // pointer.
        if (t)
            c.transformation.assign(t, t + 16);
        if (m)
            c.material.assign(m, m + 15);
        c.doubleSided = twoSided;
        // 15 doubles per entry, so nfm 2 copies 30 values.
        if (fm)
            c.featureMaterials.assign(fm, fm + 15 * nfm);
        c.featureMaterialCount = nfm;
        components.push_back(std::move(c));
        return S_OK;
    }
    HRESULT startProgress(const char* text, long) override {
        calls.push_back("startProgress");
        progressTexts.push_back(text ? text : "");
        return S_OK;
    }
    HRESULT endProgress() override {
        calls.push_back("endProgress");
        return S_OK;
    }
    HRESULT stepProgress(long percent) override {
        steps.push_back(percent);
        return S_OK;
    }
    HRESULT partExists(const char*) override { return S_OK; }
    HRESULT createNewTexture(const char*, const std::uint8_t*, long, long) override { return S_OK; }
    HRESULT createSkyBox(long, long, const std::uint8_t* const*) override { return S_OK; }
    HRESULT createNewMaterialExtension(const char*, long, const char* const*, double) override {
        return S_OK;
    }
    HRESULT partExists2(const char*) override { return S_OK; }
    HRESULT createNewComponent2(const char*, const char*, const char*, const char*, const double*,
                                double*, long, double*, const double*, long,
                                const double*) override {
        return S_OK;
    }
    // ISimpleImport
    HRESULT createNewPart(const char* id, const float* v, const float* n, long vfc,
                          const std::int32_t* i, long ic) override {
        // Forwards with a null uv and no feature counts, so the part records no texture
        // coordinates and an empty featureCounts.
        return createNewPart(id, v, n, nullptr, vfc, i, ic, nullptr, 0);
    }
    HRESULT reserved1() override { return platform::E_NOTIMPL; }
    HRESULT reserved2() override { return platform::E_NOTIMPL; }
    HRESULT reserved3() override { return platform::E_NOTIMPL; }
    // INimbrelCtl
    HRESULT setModelScale(const char* u, double r) override {
        calls.push_back("setModelScale");
        unit = u ? u : "";
        ratio = r;
        return S_OK;
    }
    // Unlike setModelScale, a null name leaves the earlier value untouched.
    HRESULT put_CadSystemName(const char* name) override {
        calls.push_back("put_CadSystemName");
        if (name)
            cadSystemGiven = name;
        return S_OK;
    }
};

}  // namespace korvala::test
