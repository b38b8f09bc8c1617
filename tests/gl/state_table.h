/*
 * Reads a fixed list of states back from a device through its getters and turns each into one line
 * of text: the item's label, the returned HRESULT and the values read. The list and its order
 * never change, so two tables taken after the same calls on two devices line up line by line. A
 * line that differs therefore names the state and shows both its result code and its values. The
 * list has 83 lines: 33 render states, 4 transforms, 1 material, 16 for 8 lights, 6 clip planes,
 * the viewport, the FVF, 16 texture stage states and 5 sampler states.
 */
#pragma once
// The whole readable state of a device as lines of text, one per item, for
// comparing two devices after the same calls.

#include <sstream>
#include <string>
#include <vector>

#include "platform/gfx/device.h"

namespace korvala::test::gl {

using namespace korvala::platform;
using namespace korvala::platform::gfx;

// The whole readable state of a device, one line per item.
inline std::vector<std::string> stateTable(Device& d) {
    std::vector<std::string> lines;
    // Writes "NAME hr=H = v1 v2 …" with the stream's default precision of six significant digits,
    // so values that differ only beyond that print alike. A DWORD passed as a double keeps its
    // exact value, because a double holds every 32-bit integer.
    auto line = [&](const std::string& name, HRESULT hr, std::initializer_list<double> values) {
        std::ostringstream out;
        out << name << " hr=" << hr << " =";
        for (double v : values)
            out << ' ' << v;
        lines.push_back(out.str());
    };
    const RenderStateType renderStates[] = {D3DRS_ZENABLE,
                                            D3DRS_FILLMODE,
                                            D3DRS_SHADEMODE,
                                            D3DRS_ZWRITEENABLE,
                                            D3DRS_ALPHATESTENABLE,
                                            D3DRS_SRCBLEND,
                                            D3DRS_DESTBLEND,
                                            D3DRS_CULLMODE,
                                            D3DRS_ZFUNC,
                                            D3DRS_ALPHAREF,
                                            D3DRS_ALPHAFUNC,
                                            D3DRS_ALPHABLENDENABLE,
                                            D3DRS_STENCILENABLE,
                                            D3DRS_STENCILFAIL,
                                            D3DRS_STENCILZFAIL,
                                            D3DRS_STENCILPASS,
                                            D3DRS_STENCILFUNC,
                                            D3DRS_STENCILREF,
                                            D3DRS_STENCILMASK,
                                            D3DRS_STENCILWRITEMASK,
                                            D3DRS_CLIPPING,
                                            D3DRS_LIGHTING,
                                            D3DRS_AMBIENT,
                                            D3DRS_COLORVERTEX,
                                            D3DRS_NORMALIZENORMALS,
                                            D3DRS_DIFFUSEMATERIALSOURCE,
                                            D3DRS_SPECULARMATERIALSOURCE,
                                            D3DRS_AMBIENTMATERIALSOURCE,
                                            D3DRS_EMISSIVEMATERIALSOURCE,
                                            D3DRS_CLIPPLANEENABLE,
                                            D3DRS_POINTSIZE,
                                            D3DRS_COLORWRITEENABLE,
                                            D3DRS_BLENDOP};
    // Each render state is labelled by its numeric value, not its name, so the labels are only as
    // stable as the enum's values.
    for (RenderStateType s : renderStates) {
        // Starts at 0, so a getter that writes nothing prints 0.
        DWORD v = 0;
        const HRESULT hr = d.getRenderState(s, v);
        line("renderState " + std::to_string(s), hr, {double(v)});
    }
    for (TransformStateType s : {D3DTS_VIEW, D3DTS_PROJECTION, D3DTS_WORLD, D3DTS_TEXTURE0}) {
        // Zeroed first; every entry of m.m is printed in storage order rather than through line(),
        // because the values are floats in an array.
        Matrix m{};
        const HRESULT hr = d.getTransform(s, m);
        std::ostringstream out;
        out << "transform " << s << " hr=" << hr << " =";
        for (float v : m.m)
            out << ' ' << v;
        lines.push_back(out.str());
    }
    Material m{};
    HRESULT hr = d.getMaterial(m);
    // Fifteen values: diffuse and ambient with alpha, specular and emissive without it, then
    // Power.
    line("material", hr,
         {m.Diffuse.r, m.Diffuse.g, m.Diffuse.b, m.Diffuse.a, m.Ambient.r, m.Ambient.g, m.Ambient.b,
          m.Ambient.a, m.Specular.r, m.Specular.g, m.Specular.b, m.Emissive.r, m.Emissive.g,
          m.Emissive.b, m.Power});
    // Lights 0 to 7, each giving a light line followed by its enable line.
    for (DWORD i = 0; i < 8; ++i) {
        Light l{};
        hr = d.getLight(i, l);
        line("light " + std::to_string(i), hr,
             {double(l.Type), l.Diffuse.r, l.Diffuse.g, l.Diffuse.b, l.Diffuse.a, l.Specular.r,
              l.Ambient.r, l.Position.x, l.Position.y, l.Position.z, l.Direction.x, l.Direction.y,
              l.Direction.z, l.Range, l.Attenuation0, l.Attenuation1, l.Attenuation2});
        BOOL on = FALSE;
        hr = d.getLightEnable(i, on);
        line("lightEnable " + std::to_string(i), hr, {double(on)});
    }
    for (DWORD i = 0; i < 6; ++i) {
        // Starts at 9 rather than 0, so a getter that leaves the plane untouched is told apart
        // from one that writes zeros.
        float p[4] = {9, 9, 9, 9};
        hr = d.getClipPlane(i, p);
        line("clipPlane " + std::to_string(i), hr, {p[0], p[1], p[2], p[3]});
    }
    Viewport vp{};
    hr = d.getViewport(vp);
    line("viewport", hr,
         {double(vp.X), double(vp.Y), double(vp.Width), double(vp.Height), vp.MinZ, vp.MaxZ});
    DWORD fvf = 0;
    hr = d.getFVF(fvf);
    line("fvf", hr, {double(fvf)});
    // Stages 0 and 1 with eight states each give 16 lines; samplers below are read for stage 0
    // only.
    for (DWORD stage : {0u, 1u}) {
        for (TextureStageStateType t :
             {D3DTSS_COLOROP, D3DTSS_COLORARG1, D3DTSS_COLORARG2, D3DTSS_ALPHAOP, D3DTSS_ALPHAARG1,
              D3DTSS_ALPHAARG2, D3DTSS_TEXCOORDINDEX, D3DTSS_TEXTURETRANSFORMFLAGS}) {
            DWORD v = 0;
            hr = d.getTextureStageState(stage, t, v);
            line("stage " + std::to_string(stage) + " " + std::to_string(t), hr, {double(v)});
        }
    }
    for (SamplerStateType t : {D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV, D3DSAMP_MAGFILTER,
                               D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER}) {
        DWORD v = 0;
        hr = d.getSamplerState(0, t, v);
        line("sampler " + std::to_string(t), hr, {double(v)});
    }
    return lines;
}

}  // namespace korvala::test::gl
