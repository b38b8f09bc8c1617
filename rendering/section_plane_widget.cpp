/*
 * Builds and draws a pickable box of six quads for placing a section plane. build lays out the
 * faces for a model box, and planeOfFace turns a face, shifted by the dragged translation, into
 * the normal-and-point form the caller applies. onDeviceAttached must run before drawing so the
 * vertex declaration exists. drawVisible shows translucent faces and outlines, while
 * drawIdentifiers paints each face its own red so faceOfPixel can turn a read-back pixel into a
 * face number. Both modes share the chosenFace and faceChosen selection and end through endBoth.
 */
#include "rendering/section_plane_widget.h"

#include <cmath>

namespace Rendering {

using namespace korvala::platform::gfx;

SectionPlaneWidget::SectionPlaneWidget() {
    // An all-zero box makes every face degenerate until a real build, so planeOfFace returns a
    // zero normal until then.
    build({0, 0, 0, 0, 0, 0});
}

void SectionPlaneWidget::build(const std::array<double, 6>& modelBox) {
    std::array<double, 3> lo{}, hi{};
    for (int i = 0; i < 3; ++i) {
        lo[i] = modelBox[i] - 0.1 * (modelBox[3 + i] - modelBox[i]);
        // Example: x from 0 to 10 gives lo = -1 and hi = 10 + 0.1 * 11 = 11.1.
        hi[i] = modelBox[3 + i] + 0.1 * (modelBox[3 + i] - lo[i]);
        box_[i] = float(lo[i]);
        box_[3 + i] = float(hi[i]);
    }
    const float x0 = box_[0], y0 = box_[1], z0 = box_[2];
    const float x1 = box_[3], y1 = box_[4], z1 = box_[5];
    struct Corners {
        std::array<float, 3> c0, c1, c2, c4, normal;
    };
    // Corners in the order that makes (c1 - c0) x (c2 - c0) point inwards.
    const Corners corners[kFaceCount] = {
        {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}, {0, 0, 1}},
        {{x1, y1, z1}, {x1, y0, z1}, {x0, y0, z1}, {x0, y1, z1}, {0, 0, -1}},
        {{x0, y0, z0}, {x0, y0, z1}, {x1, y0, z1}, {x1, y0, z0}, {0, 1, 0}},
        {{x1, y1, z1}, {x0, y1, z1}, {x0, y1, z0}, {x1, y1, z0}, {0, -1, 0}},
        {{x0, y1, z1}, {x0, y0, z1}, {x0, y0, z0}, {x0, y1, z0}, {1, 0, 0}},
        {{x1, y0, z0}, {x1, y0, z1}, {x1, y1, z1}, {x1, y1, z0}, {-1, 0, 0}},
    };
    for (int f = 0; f < kFaceCount; ++f) {
        const Corners& c = corners[f];
        auto vertex = [&](const std::array<float, 3>& p) {
            return Vertex{p[0], p[1], p[2], c.normal[0], c.normal[1], c.normal[2]};
        };
        // Quad corners c0 c1 c2 c4, in perimeter order, become the triangles c0 c1 c2 and c2 c4
        // c0; the outline walks the same six vertices.
        faces_[std::size_t(f)] = {vertex(c.c0), vertex(c.c1), vertex(c.c2),
                                  vertex(c.c2), vertex(c.c4), vertex(c.c0)};
    }
}

SectionPlaneWidget::Plane SectionPlaneWidget::planeOfFace(int number) const {
    const Face& f = face(number);
    std::array<double, 3> p[3];
    for (int i = 0; i < 3; ++i) {
        p[i] = {double(f[std::size_t(i)].x) + translation[0],
                double(f[std::size_t(i)].y) + translation[1],
                double(f[std::size_t(i)].z) + translation[2]};
    }
    const std::array<double, 3> a{p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const std::array<double, 3> b{p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    // For face 1, a = (dx, 0, 0) and b = (dx, dy, 0), so n = (0, 0, dx * dy), which normalises to
    // (0, 0, 1) and points from the minimum-z face into the box.
    std::array<double, 3> n{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                            a[0] * b[1] - a[1] * b[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (length > 0.0) {
        for (double& v : n)
            v /= length;
    }
    return {n[0], n[1], n[2], p[0][0], p[0][1], p[0][2]};
}

int SectionPlaneWidget::faceOfPixel(D3DCOLOR rgb) {
    // Face k is drawn with red 10 * k out of 255. Integer division maps red 60 to 69 all to face
    // 6, and black to 0.
    return int((rgb >> 16) & 0xFF) / 10;
}

void SectionPlaneWidget::onDeviceAttached(Device& device) {
    static constexpr VertexElement kElements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0}};
    // Drops the declaration made on an earlier device before creating one on this device.
    declaration_.reset();
    device.createVertexDeclaration(kElements, declaration_);
}

template <class Each>
void SectionPlaneWidget::forEachDrawnFace(Each each) const {
    if (faceChosen) {
        if (chosenFace >= 1 && chosenFace <= kFaceCount)
            each(chosenFace);
        return;
    }
    for (int k = 1; k <= kFaceCount; ++k)
        each(k);
}

void SectionPlaneWidget::beginBoth(Device& device) {
    device.setTexture(0, nullptr);
    device.setRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    Matrix world = Matrix::identity();
    // Row-vector matrices carry the translation in elements 12 to 14, so the drawn faces follow
    // the drag while the stored vertices stay where build put them.
    world.m[12] = translation[0];
    world.m[13] = translation[1];
    world.m[14] = translation[2];
    device.setTransform(D3DTS_WORLD, world);
    device.setVertexDeclaration(declaration_.get());
}

void SectionPlaneWidget::drawOutline(Device& device, const Face& face) {
    // Five segments over the face's six vertices run c0 c1 c2, then a zero-length c2 c2, then c4
    // c0, so the strip traces the quad's four edges and skips its diagonal.
    device.drawPrimitiveUP(D3DPT_LINESTRIP, 5, face.data(), sizeof(Vertex));
}

void SectionPlaneWidget::endBoth(Device& device) {
    device.setRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    device.setRenderState(D3DRS_ZENABLE, TRUE);
    device.setRenderState(D3DRS_ZWRITEENABLE, TRUE);
    device.setRenderState(D3DRS_AMBIENT, 0);
}

void SectionPlaneWidget::drawVisible(Device& device, int underMouse, bool mouseCaptured,
                                     const std::function<void(const Plane&)>& applyPlane) {
    if (!enabled)
        return;
    static_assert(sizeof(Vertex) == 24);
    device.setRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device.setRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device.setRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device.setRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    device.lightEnable(1, TRUE);
    device.lightEnable(2, TRUE);
    // With depth writes off, a translucent face does not block faces drawn after it that lie
    // behind it.
    device.setRenderState(D3DRS_ZWRITEENABLE, FALSE);
    beginBoth(device);

    Material material{};
    forEachDrawnFace([&](int k) {
        material = Material{};
        material.Diffuse =
            k == underMouse ? ColorValue{0.9f, 0, 0, 0.6f} : ColorValue{0.9f, 0.9f, 0.9f, 0.2f};
        device.setMaterial(material);
        device.drawPrimitiveUP(D3DPT_TRIANGLELIST, 2, face(k).data(), sizeof(Vertex));
    });

    const bool chosen = faceChosen && chosenFace >= 1 && chosenFace <= kFaceCount;
    // A plane is applied only when the chosen face is in range, the mouse is captured and a face
    // is under the mouse. If faceChosen is set but chosenFace is out of range, no plane is
    // applied.
    if (chosen && mouseCaptured && underMouse != 0 && applyPlane)
        applyPlane(planeOfFace(chosenFace));

    device.setRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device.lightEnable(0, FALSE);
    material.Ambient = ColorValue{1, 0, 0, 1};
    material.Diffuse = ColorValue{0, 0, 0, material.Diffuse.a};
    device.setMaterial(material);
    // A chosen face gets its outline plus a cross joining the midpoints of opposite edges (c0c1 to
    // c2c4, and c1c2 to c4c0). With nothing chosen, every face's outline is drawn.
    if (faceChosen) {
        if (chosen) {
            const Face& f = face(chosenFace);
            device.setRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
            drawOutline(device, f);
            auto mid = [](const Vertex& a, const Vertex& b) {
                return Vertex{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2, a.nx, a.ny, a.nz};
            };
            const std::array<Vertex, 4> centreLines{mid(f[0], f[1]), mid(f[3], f[4]),
                                                    mid(f[1], f[2]), mid(f[4], f[0])};
            device.drawPrimitiveUP(D3DPT_LINELIST, 2, centreLines.data(), sizeof(Vertex));
        }
    } else {
        for (int k = 1; k <= kFaceCount; ++k)
            drawOutline(device, face(k));
    }
    endBoth(device);
}

void SectionPlaneWidget::drawIdentifiers(Device& device) {
    if (!enabled)
        return;
    // Clearing to opaque black at depth 1 makes the background read back as face 0.
    device.clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    // With every light off and full ambient, each face shows exactly its material's ambient red,
    // which faceOfPixel relies on.
    device.setRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
    device.beginScene();
    for (DWORD light = 0; light < 3; ++light)
        device.lightEnable(light, FALSE);
    beginBoth(device);
    forEachDrawnFace([&](int k) {
        Material material{};
        material.Ambient = ColorValue{float(k * 10) / 255.0f, 0, 0, 1};
        device.setMaterial(material);
        device.drawPrimitiveUP(D3DPT_TRIANGLELIST, 2, face(k).data(), sizeof(Vertex));
    });
    endBoth(device);
    device.endScene();
}

}  // namespace Rendering
