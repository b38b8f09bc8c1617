// GlDevice: render states, transforms, material, lights, user clip planes
// and the viewport, and how they reach OpenGL before a draw.

#include <cmath>

#include "platform/gfx/gl/gl_api.h"
#include "platform/gfx/gl/gl_device.h"
#include "platform/gfx/gl/gl_resources.h"

namespace korvala::platform::gfx {

using namespace gl;

namespace {

// Maps the device's Direct3D-style render states, transforms, material, lights, clip planes and
// viewport onto OpenGL's fixed-function pipeline. Every render state is stored first and then
// applied: most go straight to OpenGL, while those that depend on matrices, lights or the material
// only set dirty bits. applyMatrices loads the projection for transformed or screen-space
// vertices. It then calls applyLightsAndPlanes with the view matrix loaded, and only afterwards
// loads world times view; applyMaterial sends the material. matrixMode_ records the projection in
// place: -1 none, 0 transformed, 1 screen-space triangles, 2 screen-space points and lines.
GLenum compareFunction(DWORD cmp) {
    switch (cmp) {
        case D3DCMP_NEVER:
            return GL_NEVER;
        case D3DCMP_LESS:
            return GL_LESS;
        case D3DCMP_EQUAL:
            return GL_EQUAL;
        case D3DCMP_LESSEQUAL:
            return GL_LEQUAL;
        case D3DCMP_GREATER:
            return GL_GREATER;
        case D3DCMP_NOTEQUAL:
            return GL_NOTEQUAL;
        case D3DCMP_GREATEREQUAL:
            return GL_GEQUAL;
        default:
            return GL_ALWAYS;
    }
}

// Values not listed fall back to GL_ONE.
GLenum blendFactor(DWORD blend) {
    switch (blend) {
        case D3DBLEND_ZERO:
            return GL_ZERO;
        case D3DBLEND_SRCCOLOR:
            return GL_SRC_COLOR;
        case D3DBLEND_INVSRCCOLOR:
            return GL_ONE_MINUS_SRC_COLOR;
        case D3DBLEND_SRCALPHA:
            return GL_SRC_ALPHA;
        case D3DBLEND_INVSRCALPHA:
            return GL_ONE_MINUS_SRC_ALPHA;
        case 7:
            return GL_DST_ALPHA;
        case 8:
            return GL_ONE_MINUS_DST_ALPHA;
        case 9:
            return GL_DST_COLOR;
        case 10:
            return GL_ONE_MINUS_DST_COLOR;
        default:
            return GL_ONE;
    }
}

// The saturating operations map to OpenGL's clamping increment and decrement, and the plain ones
// to the wrapping forms. Unknown values keep the stencil.
GLenum stencilOperation(DWORD op) {
    switch (op) {
        case D3DSTENCILOP_ZERO:
            return GL_ZERO;
        case D3DSTENCILOP_REPLACE:
            return GL_REPLACE;
        case D3DSTENCILOP_INCRSAT:
            return GL_INCR;
        case D3DSTENCILOP_DECRSAT:
            return GL_DECR;
        case D3DSTENCILOP_INVERT:
            return GL_INVERT;
        case D3DSTENCILOP_INCR:
            return GL_INCR_WRAP;
        case D3DSTENCILOP_DECR:
            return GL_DECR_WRAP;
        default:
            return GL_KEEP;
    }
}

void enable(GLenum capability, bool on) {
    if (on) {
        glEnable(capability);
    } else {
        glDisable(capability);
    }
}

// The colour is packed as alpha, red, green, blue from the high byte down: 0x80FF4000 gives r 1.0,
// g 0.251, b 0.0, a 0.502.
void colorFloats(D3DCOLOR c, GLfloat out[4]) {
    out[0] = float((c >> 16) & 0xFF) / 255.0f;
    out[1] = float((c >> 8) & 0xFF) / 255.0f;
    out[2] = float(c & 0xFF) / 255.0f;
    out[3] = float((c >> 24) & 0xFF) / 255.0f;
}

}  // namespace

// States below kRenderStateCount live in the array, the rest in the map. A state never set reads
// as 0.
DWORD GlDevice::rs(RenderStateType state) const {
    if (state < kRenderStateCount)
        return renderStates_[state];
    auto it = otherRenderStates_.find(state);
    return it == otherRenderStates_.end() ? 0 : it->second;
}

// The value is stored before it is applied, because applyRenderState rereads paired states through
// rs and must see the new one.
HRESULT GlDevice::setRenderState(RenderStateType state, DWORD value) {
    if (state < kRenderStateCount) {
        renderStates_[state] = value;
    } else {
        otherRenderStates_[state] = value;
    }
    applyRenderState(state, value);
    return S_OK;
}

HRESULT GlDevice::getRenderState(RenderStateType state, DWORD& value) {
    value = rs(state);
    return S_OK;
}

void GlDevice::applyRenderState(RenderStateType state, DWORD value) {
    switch (state) {
        case D3DRS_ZENABLE:
            enable(GL_DEPTH_TEST, value != D3DZB_FALSE);
            break;
        case D3DRS_ZWRITEENABLE:
            glDepthMask(value ? GL_TRUE : GL_FALSE);
            break;
        case D3DRS_ZFUNC:
            glDepthFunc(compareFunction(value));
            break;
        case D3DRS_FILLMODE:
            glPolygonMode(GL_FRONT_AND_BACK, value == 1   ? GL_POINT
                                             : value == 2 ? GL_LINE
                                                          : GL_FILL);
            break;
        case D3DRS_SHADEMODE:
            glShadeModel(value == 1 ? GL_FLAT : GL_SMOOTH);
            break;
        case D3DRS_ALPHATESTENABLE:
            enable(GL_ALPHA_TEST, value != 0);
            break;
        // Either state reissues the whole alpha test from both stored values. The reference keeps
        // its low 8 bits and is scaled: 128 becomes 0.502.
        case D3DRS_ALPHAREF:
        case D3DRS_ALPHAFUNC:
            glAlphaFunc(compareFunction(rs(D3DRS_ALPHAFUNC)),
                        float(rs(D3DRS_ALPHAREF) & 0xFF) / 255.0f);
            break;
        case D3DRS_ALPHABLENDENABLE:
            enable(GL_BLEND, value != 0);
            break;
        // The source and destination factors are always sent together, taken from the stored pair.
        case D3DRS_SRCBLEND:
        case D3DRS_DESTBLEND:
            glBlendFunc(blendFactor(rs(D3DRS_SRCBLEND)), blendFactor(rs(D3DRS_DESTBLEND)));
            break;
        case D3DRS_BLENDOP:
            // Operations not listed blend by adding.
            glBlendEquation(value == D3DBLENDOP_SUBTRACT ? GL_FUNC_SUBTRACT
                            : value == 3                 ? GL_FUNC_REVERSE_SUBTRACT
                            : value == 4                 ? GL_MIN
                            : value == 5                 ? GL_MAX
                                                         : GL_FUNC_ADD);
            break;
        case D3DRS_CULLMODE:
            // Front faces are clockwise: culling clockwise faces culls the front.
            enable(GL_CULL_FACE, value == D3DCULL_CW || value == D3DCULL_CCW);
            // With neither cull value the face is still chosen, but culling is off.
            glCullFace(value == D3DCULL_CW ? GL_FRONT : GL_BACK);
            break;
        case D3DRS_DITHERENABLE:
            enable(GL_DITHER, value != 0);
            break;
        case D3DRS_STENCILENABLE:
            enable(GL_STENCIL_TEST, value != 0);
            break;
        case D3DRS_STENCILFUNC:
        case D3DRS_STENCILREF:
        case D3DRS_STENCILMASK:
            glStencilFunc(compareFunction(rs(D3DRS_STENCILFUNC)), GLint(rs(D3DRS_STENCILREF)),
                          rs(D3DRS_STENCILMASK));
            break;
        case D3DRS_STENCILFAIL:
        case D3DRS_STENCILZFAIL:
        case D3DRS_STENCILPASS:
            glStencilOp(stencilOperation(rs(D3DRS_STENCILFAIL)),
                        stencilOperation(rs(D3DRS_STENCILZFAIL)),
                        stencilOperation(rs(D3DRS_STENCILPASS)));
            break;
        case D3DRS_STENCILWRITEMASK:
            glStencilMask(value);
            break;
        case D3DRS_AMBIENT: {
            GLfloat c[4];
            colorFloats(value, c);
            glLightModelfv(GL_LIGHT_MODEL_AMBIENT, c);
            break;
        }
        case D3DRS_LOCALVIEWER:
            glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, value ? 1 : 0);
            break;
        case D3DRS_NORMALIZENORMALS:
            enable(GL_NORMALIZE, value != 0);
            break;
        case D3DRS_POINTSIZE:
            // Sizes below 1, including zero and negative values, are raised to 1.
            glPointSize(std::max(1.0f, bitsFloat(value)));
            break;
        case D3DRS_COLORWRITEENABLE:
            glColorMask(value & D3DCOLORWRITEENABLE_RED ? GL_TRUE : GL_FALSE,
                        value & D3DCOLORWRITEENABLE_GREEN ? GL_TRUE : GL_FALSE,
                        value & D3DCOLORWRITEENABLE_BLUE ? GL_TRUE : GL_FALSE,
                        value & D3DCOLORWRITEENABLE_ALPHA ? GL_TRUE : GL_FALSE);
            break;
        case D3DRS_LIGHTING:
        case D3DRS_COLORVERTEX:
        case D3DRS_DIFFUSEMATERIALSOURCE:
        case D3DRS_SPECULARMATERIALSOURCE:
        case D3DRS_AMBIENTMATERIALSOURCE:
        case D3DRS_EMISSIVEMATERIALSOURCE:
        case D3DRS_SPECULARENABLE:
            // These states only mark the material dirty. applyMaterial reads SPECULARENABLE when
            // it runs.
            dirty_ |= kMaterial;
            break;
        case D3DRS_CLIPPLANEENABLE:
            // The enable mask is read again at the next applyLightsAndPlanes.
            dirty_ |= kPlanes;
            break;
        case D3DRS_SLOPESCALEDEPTHBIAS:
        case D3DRS_DEPTHBIAS: {
            // Filled triangles only, as the device offsets them. The bias is
            // in depth units; OpenGL counts steps of a 24-bit depth buffer.
            const float slope = bitsFloat(rs(D3DRS_SLOPESCALEDEPTHBIAS));
            const float bias = bitsFloat(rs(D3DRS_DEPTHBIAS));
            enable(GL_POLYGON_OFFSET_FILL, slope != 0 || bias != 0);
            // One depth unit is 16777215 steps, so a bias of 0.0001 becomes about 1678. The offset
            // is enabled only when the slope or the bias is nonzero.
            glPolygonOffset(slope, bias * 16777215.0f);
            break;
        }
        default:
            break;  // kept for the getter only (fog, clipping, texture factor)
    }
}

// Transforms other than world, view and projection are kept in a map. A new view also dirties
// lights and planes, because both are specified while the view matrix is loaded.
HRESULT GlDevice::setTransform(TransformStateType state, const Matrix& matrix) {
    switch (state) {
        case D3DTS_WORLD:
            world_ = matrix;
            break;
        case D3DTS_VIEW:
            view_ = matrix;
            break;
        case D3DTS_PROJECTION:
            projection_ = matrix;
            break;
        default:
            transforms_[state] = matrix;
            break;
    }
    if (state == D3DTS_VIEW)
        dirty_ |= kMatrices | kLights | kPlanes;
    if (state == D3DTS_WORLD)
        dirty_ |= kMatrices;
    if (state == D3DTS_PROJECTION)
        dirty_ |= kMatrices | kProjection;
    if (state == D3DTS_TEXTURE0)
        dirty_ |= kTextureStage;
    return S_OK;
}

// A transform never set reads back as identity.
HRESULT GlDevice::getTransform(TransformStateType state, Matrix& matrix) {
    switch (state) {
        case D3DTS_WORLD:
            matrix = world_;
            return S_OK;
        case D3DTS_VIEW:
            matrix = view_;
            return S_OK;
        case D3DTS_PROJECTION:
            matrix = projection_;
            return S_OK;
        default:
            break;
    }
    auto it = transforms_.find(state);
    matrix = it == transforms_.end() ? Matrix::identity() : it->second;
    return S_OK;
}

HRESULT GlDevice::setMaterial(const Material& material) {
    material_ = material;
    dirty_ |= kMaterial;
    return S_OK;
}

HRESULT GlDevice::getMaterial(Material& material) {
    material = material_;
    return S_OK;
}

HRESULT GlDevice::setLight(DWORD index, const Light& light) {
    // Indexes at or above the device's light cap are refused.
    if (index >= caps_.MaxActiveLights)
        return D3DERR_INVALIDCALL;
    lights_[index] = light;
    dirty_ |= kLights;
    return S_OK;
}

// A light never set fails here even when its index is in range.
HRESULT GlDevice::getLight(DWORD index, Light& light) {
    auto it = lights_.find(index);
    if (it == lights_.end())
        return D3DERR_INVALIDCALL;
    light = it->second;
    return S_OK;
}

HRESULT GlDevice::lightEnable(DWORD index, BOOL enable) {
    if (index >= caps_.MaxActiveLights)
        return D3DERR_INVALIDCALL;
    if (enable) {
        // Enabling a light that was never set gives it a white directional default. This way every
        // enabled index has an entry for lights_.at in applyLightsAndPlanes.
        if (!lights_.count(index)) {
            Light white{};
            white.Type = D3DLIGHT_DIRECTIONAL;
            white.Diffuse = {1, 1, 1, 0};
            white.Direction = {0, 0, 1};
            lights_[index] = white;
        }
        enabledLights_.insert(index);
    } else {
        enabledLights_.erase(index);
    }
    dirty_ |= kLights;
    return S_OK;
}

HRESULT GlDevice::getLightEnable(DWORD index, BOOL& enable) {
    enable = enabledLights_.count(index) ? TRUE : FALSE;
    return S_OK;
}

HRESULT GlDevice::setClipPlane(DWORD index, const float plane[4]) {
    if (index >= caps_.MaxUserClipPlanes)
        return D3DERR_INVALIDCALL;
    clipPlanes_[index] = {plane[0], plane[1], plane[2], plane[3]};
    dirty_ |= kPlanes;
    return S_OK;
}

HRESULT GlDevice::getClipPlane(DWORD index, float plane[4]) {
    if (index >= caps_.MaxUserClipPlanes)
        return D3DERR_INVALIDCALL;
    auto it = clipPlanes_.find(index);
    // A plane never set reads back as all zeros.
    for (int i = 0; i < 4; ++i)
        plane[i] = it == clipPlanes_.end() ? 0.0f : it->second[i];
    return S_OK;
}

HRESULT GlDevice::setViewport(const Viewport& viewport) {
    // Only the depth range is checked: it must lie within 0..1 with MinZ not above MaxZ. Position
    // and size are taken as given.
    if (viewport.MinZ < 0.0f || viewport.MaxZ > 1.0f || viewport.MinZ > viewport.MaxZ) {
        return D3DERR_INVALIDCALL;
    }
    viewport_ = viewport;
    applyViewport();
    return S_OK;
}

HRESULT GlDevice::getViewport(Viewport& viewport) {
    viewport = viewport_;
    return S_OK;
}

void GlDevice::applyViewport() {
    // Rows count from the top here and from the bottom in OpenGL.
    const INT height = INT(renderTarget_->height());
    // With a 600-row target, Y 100 and Height 200, the OpenGL origin is 600 - 300 = 300.
    glViewport(GLint(viewport_.X), height - GLint(viewport_.Y + viewport_.Height),
               GLsizei(viewport_.Width), GLsizei(viewport_.Height));
    glDepthRange(viewport_.MinZ, viewport_.MaxZ);
    // This undoes the screen-space depth override. Resetting matrixMode_ to -1 makes the next
    // applyMatrices reload whichever mode the draw needs.
    glDisable(GL_DEPTH_CLAMP);
    depthRangeOverridden_ = false;
    dirty_ |= kMatrices | kProjection;
    matrixMode_ = -1;
}

// Mode 0 is for transformed vertices, 1 for pretransformed triangles and 2 for pretransformed
// points and lines. Nothing is sent when the mode is unchanged and none of the dirty bits that
// mode depends on are set.
void GlDevice::applyMatrices(const VertexLayout& layout, PrimitiveType type) {
    const bool lines = type == D3DPT_POINTLIST || type == D3DPT_LINELIST || type == D3DPT_LINESTRIP;
    const int mode = !layout.pretransformed ? 0 : lines ? 2 : 1;
    // Screen-space modes use neither lights nor planes, so their dirty bits alone force no work
    // there.
    const unsigned needed = mode == 0 ? (kMatrices | kLights | kPlanes) : kMatrices;
    if (mode == matrixMode_ && !(dirty_ & needed))
        return;

    if (mode == 0) {
        // Coming back from screen space restores the viewport's depth range and unclamped depth.
        if (depthRangeOverridden_) {
            glDepthRange(viewport_.MinZ, viewport_.MaxZ);
            glDisable(GL_DEPTH_CLAMP);
            depthRangeOverridden_ = false;
        }
        // The projection is reloaded only when switching into this mode or when it has changed
        // since.
        if (matrixMode_ != 0 || (dirty_ & kProjection)) {
            Matrix projection = projection_;
            if (!clipControl_) {
                // Depth 0..1 becomes OpenGL's -1..1: z' = 2z - w.
                Matrix toGl = Matrix::identity();
                // When clipControl_ is set, the projection is loaded unchanged.
                toGl.m[10] = 2.0f;
                toGl.m[14] = -1.0f;
                projection = multiply(projection, toGl);
            }
            glMatrixMode(GL_PROJECTION);
            glLoadMatrixf(projection.m);
            glMatrixMode(GL_MODELVIEW);
        }
        // The screen-space modes switched the planes off, and -1 means nothing is known, so lights
        // and planes are sent again after any other mode.
        if (matrixMode_ != 0)
            dirty_ |= kLights | kPlanes;
        // This must come before the model-view load. applyLightsAndPlanes loads view_, and OpenGL
        // fixes light positions and plane equations with the matrix current at that moment, so
        // world must not be in it yet.
        applyLightsAndPlanes();
        const Matrix modelView = multiply(world_, view_);
        glLoadMatrixf(modelView.m);
    } else {
        // Pixels of the render target onto the viewport; depth used as given.
        // Points and lines sit on pixel centres at integer coordinates, as the
        // rendering code places them, which are half a pixel in for OpenGL.
        const float offset = mode == 2 ? 0.5f : 0.0f;
        const float w = float(viewport_.Width), h = float(viewport_.Height);
        Matrix ortho = Matrix::identity();
        // For a 640x480 viewport at 0,0 in mode 1, x 0 maps to -1 and x 640 to 1, while y 0 maps
        // to 1 and y 480 to -1. In mode 2, x 0 maps to -1 + 1/640, the centre of the first pixel.
        ortho.m[0] = 2.0f / w;
        ortho.m[5] = -2.0f / h;
        ortho.m[12] = 2.0f * (offset - float(viewport_.X)) / w - 1.0f;
        ortho.m[13] = 1.0f - 2.0f * (offset - float(viewport_.Y)) / h;
        if (!clipControl_) {
            // This is the same 2z - w depth remap used for transformed vertices.
            ortho.m[10] = 2.0f;
            ortho.m[14] = -1.0f;
        }
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixf(ortho.m);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // Clamping here discards the viewport's MinZ and MaxZ. Mode 0 restores them.
        if (!depthRangeOverridden_) {
            // Screen-space quads are not clipped by depth: overlays sit at -1,
            // outside 0..1, and must still show. Their depth is clamped instead.
            glDepthRange(0.0, 1.0);
            glEnable(GL_DEPTH_CLAMP);
            depthRangeOverridden_ = true;
        }
        // World-space planes mean nothing to screen-space vertices.
        for (DWORD i = 0; i < caps_.MaxUserClipPlanes; ++i)
            glDisable(GL_CLIP_PLANE0 + i);
        // Marking the planes dirty makes the next mode-0 draw enable them again.
        dirty_ |= kPlanes;
    }
    matrixMode_ = mode;
    dirty_ &= ~(kMatrices | kProjection);
}

void GlDevice::applyLightsAndPlanes() {
    if (!(dirty_ & (kLights | kPlanes)))
        return;
    // With only the view loaded, OpenGL carries light positions, directions and plane equations
    // from world to eye space.
    glLoadMatrixf(view_.m);
    if (dirty_ & kLights) {
        // Every slot up to the cap is visited, so lights that were disabled are switched off in
        // OpenGL too.
        for (DWORD i = 0; i < caps_.MaxActiveLights; ++i) {
            const GLenum id = GL_LIGHT0 + i;
            const bool on = enabledLights_.count(i) != 0;
            enable(id, on);
            if (!on)
                continue;
            const Light& l = lights_.at(i);
            const GLfloat diffuse[4] = {l.Diffuse.r, l.Diffuse.g, l.Diffuse.b, l.Diffuse.a};
            const GLfloat specular[4] = {l.Specular.r, l.Specular.g, l.Specular.b, l.Specular.a};
            const GLfloat ambient[4] = {l.Ambient.r, l.Ambient.g, l.Ambient.b, l.Ambient.a};
            glLightfv(id, GL_DIFFUSE, diffuse);
            glLightfv(id, GL_SPECULAR, specular);
            glLightfv(id, GL_AMBIENT, ambient);
            if (l.Type == D3DLIGHT_DIRECTIONAL) {
                // Direct3D gives the direction light travels; OpenGL the way to it.
                const GLfloat position[4] = {-l.Direction.x, -l.Direction.y, -l.Direction.z, 0.0f};
                glLightfv(id, GL_POSITION, position);
                // Attenuation and spot cutoff are reset because the same OpenGL light may have
                // been a spot or point light before.
                glLightf(id, GL_CONSTANT_ATTENUATION, 1.0f);
                glLightf(id, GL_LINEAR_ATTENUATION, 0.0f);
                glLightf(id, GL_QUADRATIC_ATTENUATION, 0.0f);
                glLightf(id, GL_SPOT_CUTOFF, 180.0f);
                continue;
            }
            const GLfloat position[4] = {l.Position.x, l.Position.y, l.Position.z, 1.0f};
            glLightfv(id, GL_POSITION, position);
            // All-zero attenuation becomes a constant of 1, because OpenGL divides by the sum of
            // the attenuation terms.
            const bool noAttenuation =
                l.Attenuation0 == 0.0f && l.Attenuation1 == 0.0f && l.Attenuation2 == 0.0f;
            glLightf(id, GL_CONSTANT_ATTENUATION, noAttenuation ? 1.0f : l.Attenuation0);
            glLightf(id, GL_LINEAR_ATTENUATION, l.Attenuation1);
            glLightf(id, GL_QUADRATIC_ATTENUATION, l.Attenuation2);
            if (l.Type == D3DLIGHT_SPOT) {
                const GLfloat direction[3] = {l.Direction.x, l.Direction.y, l.Direction.z};
                glLightfv(id, GL_SPOT_DIRECTION, direction);
                // Phi is the full cone in radians. It is halved and converted to degrees, so 1.0
                // becomes 28.65, and capped at 90, the largest cutoff OpenGL accepts besides 180.
                const float cutoff = std::min(90.0f, l.Phi * 0.5f * 57.2957795f);
                glLightf(id, GL_SPOT_CUTOFF, cutoff);
                // The exponent is clamped to 0..128, OpenGL's accepted range.
                glLightf(id, GL_SPOT_EXPONENT, std::clamp(l.Falloff, 0.0f, 128.0f));
            } else {
                glLightf(id, GL_SPOT_CUTOFF, 180.0f);
            }
        }
    }
    if (dirty_ & kPlanes) {
        // Bit i of the mask enables plane i. An enabled plane that was never set is sent as all
        // zeros.
        const DWORD enabled = rs(D3DRS_CLIPPLANEENABLE);
        for (DWORD i = 0; i < caps_.MaxUserClipPlanes; ++i) {
            const bool on = (enabled & (1u << i)) != 0;
            if (on) {
                std::array<float, 4> p{0, 0, 0, 0};
                if (auto it = clipPlanes_.find(i); it != clipPlanes_.end())
                    p = it->second;
                const GLdouble equation[4] = {p[0], p[1], p[2], p[3]};
                glClipPlane(GL_CLIP_PLANE0 + i, equation);
            }
            enable(GL_CLIP_PLANE0 + i, on);
        }
    }
    dirty_ &= ~(kLights | kPlanes);
}

void GlDevice::applyMaterial() {
    Material m = material_;
    // Without the specular switch the fixed pipeline adds no highlight.
    if (!rs(D3DRS_SPECULARENABLE))
        m.Specular = ColorValue{0, 0, 0, 0};
    // Shininess is clamped to OpenGL's accepted range of 0..128.
    m.Power = std::clamp(m.Power, 0.0f, 128.0f);
    // Only what changed goes to OpenGL: passes set a material per drawable,
    // most of it the same as the last.
    const bool all = !appliedMaterialValid_;
    auto color = [&](GLenum name, const ColorValue& value, const ColorValue& applied) {
        if (all || !(value == applied)) {
            const GLfloat rgba[4] = {value.r, value.g, value.b, value.a};
            glMaterialfv(GL_FRONT_AND_BACK, name, rgba);
        }
    };
    color(GL_DIFFUSE, m.Diffuse, appliedMaterial_.Diffuse);
    color(GL_AMBIENT, m.Ambient, appliedMaterial_.Ambient);
    color(GL_SPECULAR, m.Specular, appliedMaterial_.Specular);
    color(GL_EMISSION, m.Emissive, appliedMaterial_.Emissive);
    if (all || m.Power != appliedMaterial_.Power) {
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, m.Power);
    }
    // The values are stored after the specular and power adjustments, so the next call compares
    // against what OpenGL actually holds.
    appliedMaterial_ = m;
    appliedMaterialValid_ = true;
}

}  // namespace korvala::platform::gfx
