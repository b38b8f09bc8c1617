// GlDevice: textures, their binding to stage 0, stage and sampler states.

#include "platform/gfx/gl/gl_api.h"
#include "platform/gfx/gl/gl_device.h"
#include "platform/gfx/gl/gl_resources.h"

namespace korvala::platform::gfx {

using namespace gl;

// Accepts only A8R8G8B8 and X8R8G8B8 and stores levels without creating mip levels; X8R8G8B8 uses
// GL_RGB8, so sampling it yields alpha 1.
HRESULT GlDevice::createTexture(UINT width, UINT height, UINT levels, DWORD usage, Format format,
                                Pool pool, std::shared_ptr<Texture>& out) {
    out.reset();
    if (!host_.makeCurrent())
        return D3DERR_DEVICELOST;
    if (width == 0 || height == 0 || (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8) ||
        width > caps_.MaxTextureWidth || height > caps_.MaxTextureHeight) {
        return D3DERR_INVALIDCALL;
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // Only level 0 is ever filled, so only level 0 exists in OpenGL.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // An explicit zero buffer gives defined contents from the start: one 32-bit word per pixel,
    // 4096 words for 64x64.
    const std::vector<std::uint32_t> zeros(std::size_t(width) * height, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, format == D3DFMT_A8R8G8B8 ? GL_RGBA8 : GL_RGB8, GLsizei(width),
                 GLsizei(height), 0, GL_BGRA, GL_UNSIGNED_BYTE, zeros.data());
    // Restores the stage-0 binding applyTextureStage expects, as in makeSurface.
    glBindTexture(GL_TEXTURE_2D, texturing_ ? texture_ : 0);
    // Charged at 4 bytes per pixel whatever the format; on failure the texture name is deleted so
    // nothing leaks.
    const HRESULT hr = checkAllocation(glGetError(), std::uint64_t(width) * height * 4);
    if (FAILED(hr)) {
        glDeleteTextures(1, &name);
        return hr;
    }
    out = std::make_shared<GlTexture>(nextId(), shared_, name, width, height, levels, usage, format,
                                      pool);
    return S_OK;
}

// Only records the name and marks state dirty; the binding itself happens in applyTextureStage. A
// texture of another device type is rejected before the stage check.
HRESULT GlDevice::setTexture(DWORD stage, Texture* texture) {
    auto* gl = dynamic_cast<GlTexture*>(texture);
    if (texture != nullptr && gl == nullptr)
        return D3DERR_INVALIDCALL;
    // One texture stage is all the rendering code uses; later stages keep no
    // texture.
    if (stage != 0)
        return texture == nullptr ? S_OK : D3DERR_INVALIDCALL;
    texture_ = gl ? gl->name() : 0u;
    // The sampler bit is set too because filter and wrap parameters live on each texture object,
    // so a newly bound texture needs them applied.
    dirty_ |= kTextureStage | kSampler;
    return S_OK;
}

// Every stage's value is kept so the getter returns it, but only stage 0 affects drawing and marks
// it dirty.
HRESULT GlDevice::setTextureStageState(DWORD stage, TextureStageStateType type, DWORD value) {
    stageStates_[{stage, type}] = value;
    if (stage == 0)
        dirty_ |= kTextureStage;
    return S_OK;
}

HRESULT GlDevice::getTextureStageState(DWORD stage, TextureStageStateType type, DWORD& value) {
    auto it = stageStates_.find({stage, type});
    if (it != stageStates_.end()) {
        value = it->second;
        return S_OK;
    }
    // Defaults for states never set: stage 0 modulates texture with current colour, takes alpha
    // from the texture, and later stages are disabled.
    switch (type) {
        case D3DTSS_COLOROP:
            value = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
            break;
        case D3DTSS_ALPHAOP:
            value = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
            break;
        case D3DTSS_COLORARG1:
        case D3DTSS_ALPHAARG1:
            value = D3DTA_TEXTURE;
            break;
        case D3DTSS_COLORARG2:
        case D3DTSS_ALPHAARG2:
            value = D3DTA_CURRENT;
            break;
        case D3DTSS_TEXCOORDINDEX:
            value = stage;
            break;
        default:
            value = 0;
            break;
    }
    return S_OK;
}

// Stored for every sampler; only sampler 0 reaches OpenGL and marks state dirty.
HRESULT GlDevice::setSamplerState(DWORD sampler, SamplerStateType type, DWORD value) {
    samplerStates_[{sampler, type}] = value;
    if (sampler == 0)
        dirty_ |= kSampler;
    return S_OK;
}

HRESULT GlDevice::getSamplerState(DWORD sampler, SamplerStateType type, DWORD& value) {
    auto it = samplerStates_.find({sampler, type});
    if (it != samplerStates_.end()) {
        value = it->second;
        return S_OK;
    }
    // Unset addressing reads as 1, which addressMode turns into GL_REPEAT like every value other
    // than 2, 3 and 4.
    switch (type) {
        case D3DSAMP_ADDRESSU:
        case D3DSAMP_ADDRESSV:
            value = 1;
            break;  // wrap
        case D3DSAMP_MAGFILTER:
        case D3DSAMP_MINFILTER:
            value = D3DTEXF_POINT;
            break;
        default:
            value = D3DTEXF_NONE;
            break;
    }
    return S_OK;
}

namespace {

GLint textureSource(DWORD argument) {
    // The low four bits choose the argument; only the texture maps to the texture, everything else
    // to the primary colour.
    switch (argument & 0xF) {
        case D3DTA_TEXTURE:
            return GL_TEXTURE;
        default:
            return GL_PRIMARY_COLOR;  // diffuse; "current" is the diffuse on stage 0
    }
}

// Bit 0x10 selects the one-minus form and bit 0x20 takes the alpha channel in place of colour.
GLint colorOperand(DWORD argument) {
    const bool complement = (argument & 0x10) != 0;
    if (argument & 0x20)
        return complement ? GL_ONE_MINUS_SRC_ALPHA : GL_SRC_ALPHA;
    return complement ? GL_ONE_MINUS_SRC_COLOR : GL_SRC_COLOR;
}

GLint alphaOperand(DWORD argument) {
    // Alpha operands ignore bit 0x20, since the alpha half always reads alpha.
    return (argument & 0x10) ? GL_ONE_MINUS_SRC_ALPHA : GL_SRC_ALPHA;
}

GLint addressMode(DWORD mode) {
    switch (mode) {
        case 2:
            return GL_MIRRORED_REPEAT;
        case 3:
            return GL_CLAMP_TO_EDGE;
        case 4:
            return GL_CLAMP_TO_BORDER;
        default:
            return GL_REPEAT;
    }
}

// One stage operation in the texture environment's combiner. `rgb` picks
// the colour or the alpha half.
void combine(bool rgb, DWORD op, DWORD arg1, DWORD arg2) {
    // The same switch serves both halves by choosing the RGB or ALPHA enums up front.
    const GLenum mode = rgb ? GL_COMBINE_RGB : GL_COMBINE_ALPHA;
    const GLenum source0 = rgb ? GL_SRC0_RGB : GL_SRC0_ALPHA;
    const GLenum source1 = rgb ? GL_SRC1_RGB : GL_SRC1_ALPHA;
    const GLenum operand0 = rgb ? GL_OPERAND0_RGB : GL_OPERAND0_ALPHA;
    const GLenum operand1 = rgb ? GL_OPERAND1_RGB : GL_OPERAND1_ALPHA;
    auto operand = [&](DWORD argument) {
        return rgb ? colorOperand(argument) : alphaOperand(argument);
    };
    switch (op) {
        case D3DTOP_SELECTARG1:
            glTexEnvi(GL_TEXTURE_ENV, mode, GL_REPLACE);
            glTexEnvi(GL_TEXTURE_ENV, source0, textureSource(arg1));
            glTexEnvi(GL_TEXTURE_ENV, operand0, operand(arg1));
            break;
        case D3DTOP_SELECTARG2:
            glTexEnvi(GL_TEXTURE_ENV, mode, GL_REPLACE);
            glTexEnvi(GL_TEXTURE_ENV, source0, textureSource(arg2));
            glTexEnvi(GL_TEXTURE_ENV, operand0, operand(arg2));
            break;
        case D3DTOP_DISABLE:
            // The diffuse passes through unchanged.
            glTexEnvi(GL_TEXTURE_ENV, mode, GL_REPLACE);
            glTexEnvi(GL_TEXTURE_ENV, source0, GL_PRIMARY_COLOR);
            glTexEnvi(GL_TEXTURE_ENV, operand0, rgb ? GL_SRC_COLOR : GL_SRC_ALPHA);
            break;
        default:  // D3DTOP_MODULATE and anything the viewer does not use
            glTexEnvi(GL_TEXTURE_ENV, mode, GL_MODULATE);
            glTexEnvi(GL_TEXTURE_ENV, source0, textureSource(arg1));
            glTexEnvi(GL_TEXTURE_ENV, operand0, operand(arg1));
            glTexEnvi(GL_TEXTURE_ENV, source1, textureSource(arg2));
            glTexEnvi(GL_TEXTURE_ENV, operand1, operand(arg2));
            break;
    }
}

}  // namespace

// Turns stage-0 state into fixed-function OpenGL: decides whether texturing is on, binds the
// texture, sets the combiner, loads the texture matrix and, when dirty, the texture's filter and
// wrap parameters.
void GlDevice::applyTextureStage() {
    DWORD colorOp = 0, alphaOp = 0, colorArg1 = 0, colorArg2 = 0, alphaArg1 = 0, alphaArg2 = 0;
    getTextureStageState(0, D3DTSS_COLOROP, colorOp);
    getTextureStageState(0, D3DTSS_ALPHAOP, alphaOp);
    getTextureStageState(0, D3DTSS_COLORARG1, colorArg1);
    getTextureStageState(0, D3DTSS_COLORARG2, colorArg2);
    getTextureStageState(0, D3DTSS_ALPHAARG1, alphaArg1);
    getTextureStageState(0, D3DTSS_ALPHAARG2, alphaArg2);

    // A stage without a texture passes the diffuse colour and alpha through:
    // untextured passes (the transparent one among them) keep their material.
    const bool on =
        texture_ != 0 && shared_->liveTextures.count(texture_) && colorOp != D3DTOP_DISABLE;
    // GL_TEXTURE_2D is toggled only on change, with texturing_ caching the enabled state for
    // makeSurface and createTexture.
    if (on != texturing_) {
        if (on) {
            glEnable(GL_TEXTURE_2D);
        } else {
            glDisable(GL_TEXTURE_2D);
        }
        texturing_ = on;
    }
    // Bound every call, since texture creation elsewhere rebinds; textureBindingChanged is cleared
    // to match.
    glBindTexture(GL_TEXTURE_2D, on ? texture_ : 0);
    shared_->textureBindingChanged = false;
    if (on) {
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
        combine(true, colorOp, colorArg1, colorArg2);
        combine(false, alphaOp, alphaArg1, alphaArg2);
    }

    // The texture matrix: two-element coordinates enter Direct3D's matrix as
    // (u, v, 1, 0) and OpenGL's as (s, t, 0, 1), so the third row moves to the
    // fourth; no projective divide for two counted elements.
    DWORD flags = 0;
    // Identity is loaded when texturing is off or the transform is disabled, so stale matrices
    // never apply.
    getTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, flags);
    glMatrixMode(GL_TEXTURE);
    if (on && flags != D3DTTFF_DISABLE) {
        Matrix m{};
        getTransform(D3DTS_TEXTURE0, m);
        // Row three moves to row four: a translation stored in m[8] and m[9] lands in m[12] and
        // m[13], where OpenGL's q = 1 picks it up.
        for (int c = 0; c < 4; ++c)
            m.m[12 + c] = m.m[8 + c];
        // The low byte counts coordinates; for two or fewer the last column becomes 0,0,0,1 so q
        // stays 1 and no divide occurs.
        if ((flags & 0xFF) <= 2) {
            m.m[3] = m.m[7] = m.m[11] = 0.0f;
            m.m[15] = 1.0f;
        }
        glLoadMatrixf(m.m);
    } else {
        glLoadIdentity();
    }
    glMatrixMode(GL_MODELVIEW);

    // Parameters go to the texture bound above, so they apply only while texturing is on.
    if (on && (dirty_ & kSampler)) {
        DWORD mag = 0, min = 0, u = 0, v = 0;
        getSamplerState(0, D3DSAMP_MAGFILTER, mag);
        getSamplerState(0, D3DSAMP_MINFILTER, min);
        getSamplerState(0, D3DSAMP_ADDRESSU, u);
        getSamplerState(0, D3DSAMP_ADDRESSV, v);
        // Only LINEAR maps to GL_LINEAR; point, none and any other filter give GL_NEAREST.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER,
                        mag == D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                        min == D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, addressMode(u));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, addressMode(v));
    }
}

}  // namespace korvala::platform::gfx
