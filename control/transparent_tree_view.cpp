/*
 * Builds a tree panel that is drawn as a see-through overlay on a 3D view. The TreeModel holds the
 * items. refresh prints the visible rows into the white bitmap printed_, turns that bitmap's
 * darkness into alpha in overlay_, and adds highlight boxes and the scroll bar. It then copies the
 * result upside down into a texture, which draw blends onto the scene as one quad. init must
 * create the device resources, and resize must size the bitmaps, before refresh or draw do
 * anything. Name-to-item maps for components, viewports and co-viewers are checked against
 * model_.contains before use, and input handlers hit-test in coordinates relative to area_.
 */
#include "control/transparent_tree_view.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/log.h"
#include "platform/raster/text.h"
#include "rendering/overlay.h"

namespace Nimbrel {

using namespace korvala::platform::gfx;
using korvala::platform::FAILED;
using korvala::platform::HRESULT;
namespace raster = korvala::platform::raster;

namespace {

// Opaque white; treeAlpha gives white alpha 0, so the printed background vanishes from the
// overlay.
constexpr std::uint32_t kBackground = 0xFFFFFFFF;
// Only the colour bytes count here, because treeAlpha drops the top byte of every printed pixel.
constexpr std::uint32_t kText = 0x000000;
// Grey border of the 9 x 9 expand button drawn by printTree.
constexpr std::uint32_t kButton = 0xFF808080;
constexpr int kFontHeight = 14;
constexpr int kRowsPerWheelStep = 3;

// Channel extraction from 0xAARRGGBB values; the alpha byte is ignored.
int red(std::uint32_t c) {
    return int(c >> 16 & 0xFF);
}
int green(std::uint32_t c) {
    return int(c >> 8 & 0xFF);
}
int blue(std::uint32_t c) {
    return int(c & 0xFF);
}
// Packs four channels without clamping, so callers must pass values from 0 to 255.
std::uint32_t argb(int a, int r, int g, int b) {
    return std::uint32_t(a) << 24 | std::uint32_t(r) << 16 | std::uint32_t(g) << 8 |
           std::uint32_t(b);
}

// Source-over of an ARGB image pixel onto an opaque background pixel.
std::uint32_t blendOver(std::uint32_t under, std::uint32_t over) {
    // Only the image pixel's alpha weights the mix, with +127 rounding to nearest. For example,
    // o=255, u=0 and a=128 give (32640+127)/255 = 128, and the result is always opaque.
    const int a = int(over >> 24);
    auto mix = [&](int o, int u) { return (o * a + u * (255 - a) + 127) / 255; };
    return argb(255, mix(red(over), red(under)), mix(green(over), green(under)),
                mix(blue(over), blue(under)));
}

// The result can be empty or inverted when the rectangles do not overlap; callers either test left
// >= right or rely on their loops not running.
TreeRect intersect(const TreeRect& a, const TreeRect& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

}  // namespace

// --- pixels ---------------------------------------------------------------------

int treeFade(int alpha, int y, int height) {
    // 1 - (y - 0.95 H) / (0.05 H) is 20 (H - y) / H: whole numbers, no
    // rounding surprises at the band's edge.
    if (height <= 0 || 20 * std::int64_t(y) <= 19 * std::int64_t(height))
        return alpha;
    // Example: with H=100 and y=97, 20*97 = 1940 is above 1900, so alpha 255 becomes 255*20*3/100
    // = 153. At y=99 it becomes 51, and the max with 0 guards against y beyond the height.
    return int(std::max<std::int64_t>(std::int64_t(alpha) * 20 * (height - y) / height, 0));
}

// Fills overlay_ from printed_: colour is kept and alpha is derived per pixel, row-major with a
// stride of width.
void treeAlpha(const std::uint32_t* printed, std::uint32_t* out, int width, int height,
               const TreeRect* selectedText) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(width) + std::size_t(x);
            const std::uint32_t c = printed[i] & 0xFFFFFF;
            // Darkness as alpha: white gives 0, black gives 255, and grey (128,128,128) gives
            // 255-128 = 127.
            const int alpha0 = 255 - (red(c) + green(c) + blue(c)) / 3;
            int alpha = treeFade(alpha0, y, height);
            // The selected label's text box is made fully opaque, so its pale pixels do not fade
            // out.
            if (selectedText && selectedText->contains(x, y))
                alpha = 255;
            // This exact colour is keyed out last, so it is transparent even inside the selected
            // text box.
            if (blue(c) == 255 && green(c) == 200 && red(c) == 200)
                alpha = 0;
            out[i] = std::uint32_t(alpha) << 24 | c;
        }
    }
}

// Draws each box only into pixels that treeAlpha left fully transparent, so text, images and the
// selected label stay on top of the boxes.
void paintHighlightBoxes(std::uint32_t* pixels, int width, int height,
                         const std::vector<TreeHighlightBox>& boxes) {
    for (const TreeHighlightBox& box : boxes) {
        // Only highlight values from kHighlightBold up to kHighlightMarkupCompleted are painted;
        // kHighlightNone and anything outside that range are skipped.
        if (box.highlight < kHighlightBold || box.highlight > kHighlightMarkupCompleted)
            continue;
        // The item's rectangle without its top 4 and bottom 3 rows.
        const TreeRect r{box.rect.left, box.rect.top + 4, box.rect.right, box.rect.bottom - 3};
        // Clipping to the bitmap is separate from r, so a box cut off at the bitmap's edge gets no
        // border along the cut.
        const TreeRect clip = intersect(r, {0, 0, width, height});
        for (int y = clip.top; y < clip.bottom; ++y) {
            for (int x = clip.left; x < clip.right; ++x) {
                std::uint32_t& p = pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
                if (p >> 24 != 0)
                    continue;
                // The one-pixel border of r is opaque black; the interior below gets the box
                // colour.
                if (y == r.top || y == r.bottom - 1 || x == r.left || x == r.right - 1) {
                    p = 0xFF000000u;
                    continue;
                }
                // Default fill is (200,200,255) at alpha 200, which completed markups keep. New
                // and working markups change only the colour.
                int a = 200, cr = 200, cg = 200, cb = 255;
                switch (box.highlight) {
                    case kHighlightMarkupNew:
                        cr = 230, cg = 180, cb = 180;
                        break;
                    case kHighlightMarkupWorking:
                        cr = 250, cg = 220, cb = 100;
                        break;
                    default:
                        break;
                }
                // The fill fades in the bottom band like the text; bold and selected boxes then
                // override it to opaque.
                a = treeFade(a, y, height);
                if (box.highlight == kHighlightBold) {
                    // Bold boxes become (255,200,255), and selected boxes keep the default colour
                    // at full alpha.
                    a = 255;
                    cr = 255;
                } else if (box.highlight == kHighlightSelected) {
                    a = 255;
                }
                p = argb(a, cr, cg, cb);
            }
        }
    }
}

// --- lifetime -------------------------------------------------------------------

CTransparentTreeView::CTransparentTreeView() = default;
CTransparentTreeView::~CTransparentTreeView() = default;

void CTransparentTreeView::releaseResources() {
    // Cleared first so place, refresh and draw stop early while the resources are gone. The fonts
    // are kept.
    ready_ = false;
    texture_.reset();
    quad_.reset();
    declaration_.reset();
}

// Can be called again; it first drops the earlier texture, quad and declaration. Any failure
// traces, releases everything and throws kInitError, so callers must catch it, as initFeatureTree
// does.
void CTransparentTreeView::init(Device& device, int textureWidth, int textureHeight) {
    releaseResources();
    device_ = &device;
    // Sizes below 1 become 1, so the pixel-count check and texture creation never see zero.
    textureWidth_ = std::max(textureWidth, 1);
    textureHeight_ = std::max(textureHeight, 1);
    auto failWith = [&](const char* what) {
        korvala::platform::trace(std::string("TransparentTreeView::init: ") + what);
        releaseResources();
        throw std::runtime_error(kInitError);
    };
    // Multiplied in 64 bits so a large width times height cannot overflow before the comparison.
    if (std::uint64_t(textureWidth_) * std::uint64_t(textureHeight_) > kMaxPixels)
        failWith("texture too large");
    try {
        // Fonts are created only once and survive later init calls, releaseResources and clear.
        if (!font_)
            font_ = std::make_unique<raster::Font>(
                raster::FontDescription{"Verdana", kFontHeight, raster::FW_NORMAL, true});
        if (!boldFont_)
            boldFont_ = std::make_unique<raster::Font>(
                raster::FontDescription{"Verdana", kFontHeight, raster::FW_BOLD, true});
    } catch (const raster::FontError& e) {
        failWith(e.what());
    }
    // Managed A8R8G8B8 texture with one level; uploadTexture writes 4 bytes per texel into it.
    if (FAILED(device.createTexture(UINT(textureWidth_), UINT(textureHeight_), 1, 0,
                                    D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, texture_)) ||
        !texture_)
        failWith("texture");
    device.setSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    device.setSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    // Pre-transformed position as float4 at offset 0, then one texture coordinate pair at offset
    // 16.
    const VertexElement elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
        {0, 16, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0}};
    if (FAILED(device.createVertexDeclaration(elements, declaration_)) || !declaration_)
        failWith("declaration");
    // Room for six vertices, which are the two triangles of the quad that draw renders.
    if (FAILED(device.createVertexBuffer(6 * sizeof(Rendering::OverlayVertex), D3DUSAGE_WRITEONLY,
                                         0, D3DPOOL_MANAGED, quad_)) ||
        !quad_)
        failWith("vertex buffer");
    // Set before place and refresh, since both return at once while ready_ is false.
    ready_ = true;
    // The quad and the texture's contents come back as they were.
    place(area_.left, area_.top, area_.right, area_.bottom);
    if (sized_)
        refresh();
}

bool CTransparentTreeView::resize(int width, int height) {
    // Negative sizes become 0. A zero-size bitmap is still accepted and marked sized.
    width = std::max(width, 0);
    height = std::max(height, 0);
    // A bitmap over kMaxPixels empties both buffers and clears sized_, so refresh and drawable
    // refuse until a smaller size arrives.
    if (std::uint64_t(width) * std::uint64_t(height) > kMaxPixels) {
        printed_.clear();
        overlay_.clear();
        sized_ = false;
        return false;
    }
    const std::size_t n = std::size_t(width) * std::size_t(height);
    printed_.assign(n, kBackground);
    overlay_.assign(n, 0);
    width_ = width;
    height_ = height;
    sized_ = true;
    // The model learns the new client size here, before any refresh lays out rows with it.
    model_.setClientSize(width, height);
    // The old picture must not show through until the next refresh.
    if (ready_ && texture_) {
        LockedRect locked{};
        if (!FAILED(texture_->lockRect(0, locked, nullptr, 0)) && locked.pBits) {
            // Clears the whole texture row by row using Pitch, because a locked row can be longer
            // than textureWidth_ * 4 bytes.
            for (int y = 0; y < textureHeight_; ++y)
                std::memset(
                    static_cast<std::uint8_t*>(locked.pBits) + std::ptrdiff_t(y) * locked.Pitch, 0,
                    std::size_t(textureWidth_) * 4);
            texture_->unlockRect(0);
        }
    }
    return true;
}

void CTransparentTreeView::place(int left, int top, int right, int bottom) {
    // Stored even before init, so init can later rebuild the quad from area_.
    area_ = {left, top, right, bottom};
    if (!ready_ || !quad_)
        return;
    // The quad is the texture's size; OpenGL samples texel centres at pixel
    // centres without the half-texel shift Direct3D 9 needed.
    Rendering::OverlayVertex vertices[6];
    // The quad spans the texture's size from the area's corner; area_'s right and bottom only
    // matter to drawable and hit testing.
    Rendering::overlayQuad(
        {double(left), double(top), double(left + textureWidth_), double(top + textureHeight_)},
        1.0f, vertices);
    void* data = nullptr;
    // If the lock fails, the buffer keeps its previous quad.
    if (FAILED(quad_->lock(0, 0, &data, 0)) || !data)
        return;
    std::memcpy(data, vertices, sizeof vertices);
    quad_->unlock();
}

void CTransparentTreeView::clear() {
    model_.clear();
    // Roots are forgotten, so setModelName, markupsRoot and coViewersRoot create fresh ones.
    modelRoot_ = markupsRoot_ = coViewersRoot_ = kNoTreeItem;
    components_.clear();
    viewports_.clear();
    coViewers_.clear();
    selectedText_.reset();
    // Also releases the device resources, so nothing refreshes or draws until init runs again.
    releaseResources();
}

// --- refresh --------------------------------------------------------------------

int CTransparentTreeView::labelWidth(TreeItem item) const {
    // Returns 0 before init has made the fonts, which narrows hit areas and label boxes.
    const raster::Font* font = model_.bold(item) ? boldFont_.get() : font_.get();
    if (!font)
        return 0;
    return font->measure(model_.text(item), raster::DT_SINGLELINE).width;
}

// Priority: bold, then selected, then the markup status image. Other items get no box.
int CTransparentTreeView::highlightOf(TreeItem item) const {
    if (model_.bold(item))
        return kHighlightBold;
    if (model_.isSelected(item))
        return kHighlightSelected;
    switch (model_.image(item)) {
        case kImageMarkupNew:
            return kHighlightMarkupNew;
        case kImageMarkupWorking:
            return kHighlightMarkupWorking;
        case kImageMarkupCompleted:
            return kHighlightMarkupCompleted;
        default:
            return kHighlightNone;
    }
}

void CTransparentTreeView::updateScrollBar(const TreeScrollRequest& request) {
    using Kind = TreeScrollRequest::Kind;
    // Only Position and End move the model here; line and page kinds were already applied by
    // onVScroll.
    switch (request.kind) {
        case Kind::Position:
            model_.scrollTo(request.position);
            break;
        case Kind::End:
            model_.scrollTo(model_.scrollMaximum());
            break;
        default:
            break;
    }
    // Never shown while guest_ is set, even when the rows overflow.
    scrollBar_.show(model_.hasVerticalScrollBar() && !guest_);
    scrollBar_.move(CCustomScrollBar::kLeft, CCustomScrollBar::kTop, CCustomScrollBar::kWidth,
                    height_ - CCustomScrollBar::kTop);
    // Example: 25 visible items give a range of 0 to 24. The page is at least one row.
    scrollBar_.setRange(0, std::max(int(model_.visibleCount()) - 1, 0),
                        std::max(model_.pageRows(), 1));
    scrollBar_.setPosition(model_.scrollPosition());
}

void CTransparentTreeView::printTree(std::vector<TreeHighlightBox>& boxes) {
    // Every refresh reprints from a blank white bitmap and recomputes the selected text box.
    std::fill(printed_.begin(), printed_.end(), kBackground);
    selectedText_.reset();
    // Rows keep clear of the scroll bar while it shows.
    model_.setLeftMargin(scrollBar_.shown()
                             ? CCustomScrollBar::kLeft + CCustomScrollBar::kWidth - area_.left + 2
                             : 0);
    const raster::PixelView view{printed_.data(), std::uint32_t(width_), std::uint32_t(height_),
                                 std::size_t(width_)};
    const TreeRect bitmap{0, 0, width_, height_};
    auto fill = [&](const TreeRect& r, std::uint32_t colour) {
        const TreeRect c = intersect(r, bitmap);
        if (c.left >= c.right)
            return;
        for (int y = c.top; y < c.bottom; ++y)
            std::fill(printed_.begin() + std::ptrdiff_t(y) * width_ + c.left,
                      printed_.begin() + std::ptrdiff_t(y) * width_ + c.right, colour);
    };
    const auto& images = treeImages();
    const auto rows = model_.visibleItems();
    // Starts at the first scrolled row, whose top is 0. Rows are kItemHeight apart, and the loop
    // stops at the first row below the bitmap.
    for (std::size_t row = std::size_t(model_.scrollPosition()); row < rows.size(); ++row) {
        const int top = (int(row) - model_.scrollPosition()) * TreeModel::kItemHeight;
        if (top >= height_)
            break;
        const TreeItem item = rows[row];
        const TreeRect rowRect{0, top, width_, top + TreeModel::kItemHeight};
        const int start = model_.leftMargin() + model_.level(item) * TreeModel::kIndent;
        // Only items with children get an expand button.
        if (!model_.children(item).empty()) {
            // The expand button: a 9 x 9 box with a minus, plus a bar when collapsed.
            const int bx = start + (TreeModel::kIndent - 9) / 2, by = top + 10;
            fill({bx, by, bx + 9, by + 9}, kButton);
            fill({bx + 1, by + 1, bx + 8, by + 8}, kBackground);
            // The horizontal bar is always drawn; the vertical bar is added only when the item is
            // collapsed, which makes a plus.
            fill({bx + 2, by + 4, bx + 7, by + 5}, 0xFF000000);
            if (!model_.isExpanded(item))
                fill({bx + 4, by + 2, bx + 5, by + 7}, 0xFF000000);
        }
        const int image = model_.image(item);
        if (image >= 0 && image < kTreeImageCount) {
            const auto& picture = images[std::size_t(image)];
            // The image sits one indent right of the button, one pixel above the row, and is
            // clipped to its own row and the bitmap.
            const int ix = start + TreeModel::kIndent, iy = top - 1;
            for (int y = 0; y < int(picture.height); ++y) {
                const int py = iy + y;
                if (py < rowRect.top || py >= rowRect.bottom || py >= height_)
                    continue;
                for (int x = 0; x < int(picture.width); ++x) {
                    const int px = ix + x;
                    if (px < 0 || px >= width_)
                        continue;
                    std::uint32_t& p =
                        printed_[std::size_t(py) * std::size_t(width_) + std::size_t(px)];
                    // Blended onto the white or already drawn pixel, so the image's alpha ends up
                    // as darkness that treeAlpha turns back into alpha.
                    p = blendOver(p, picture.at(std::uint32_t(x), std::uint32_t(y)));
                }
            }
        }
        const int left = model_.labelLeft(item);
        const int textWidth = labelWidth(item);
        const raster::Font* font = model_.bold(item) ? boldFont_.get() : font_.get();
        if (font && left < width_) {
            font->draw(view, model_.text(item),
                       {left + 1, top, width_, top + TreeModel::kItemHeight},
                       raster::DT_SINGLELINE | raster::DT_VCENTER, kText);
        }
        // The label box runs 2 pixels left of the text to 4 pixels past its measured width.
        const TreeRect label{left - 2, top, left + textWidth + 4, top + TreeModel::kItemHeight};
        if (model_.isSelected(item))
            selectedText_ = intersect({label.left + 1, top + 6, label.right - 1, top + 24}, bitmap);
        const int highlight = highlightOf(item);
        if (highlight != kHighlightNone)
            boxes.push_back(
                {{label.left - 3, label.top, label.right + 3, label.bottom}, highlight});
    }
}

// Order matters: the scroll bar state feeds the layout, alpha must exist before boxes skip opaque
// pixels, and the scroll bar is painted last so it sits over everything.
void CTransparentTreeView::refresh(TreeScrollRequest request) {
    if (!ready_ || !sized_)
        return;
    updateScrollBar(request);
    std::vector<TreeHighlightBox> boxes;
    printTree(boxes);
    treeAlpha(printed_.data(), overlay_.data(), width_, height_,
              selectedText_ ? &*selectedText_ : nullptr);
    paintHighlightBoxes(overlay_.data(), width_, height_, boxes);
    scrollBar_.paint(overlay_.data(), width_, height_, area_.left, area_.top);
    uploadTexture();
}

void CTransparentTreeView::uploadTexture() {
    LockedRect locked{};
    if (!texture_ || FAILED(texture_->lockRect(0, locked, nullptr, 0)) || !locked.pBits)
        return;
    // Overlay textures hold their bottom row first: the bitmap's top row goes
    // to the texture's last row, which the quad shows at its top.
    const int rows = std::min(height_, textureHeight_);
    // Bitmap columns past the texture's width are dropped, and texture columns past the bitmap
    // stay zero.
    const int columns = std::min(width_, textureWidth_);
    auto* base = static_cast<std::uint8_t*>(locked.pBits);
    for (int y = 0; y < textureHeight_; ++y) {
        auto* out = base + std::ptrdiff_t(textureHeight_ - 1 - y) * locked.Pitch;
        std::memset(out, 0, std::size_t(textureWidth_) * 4);
        if (y < rows)
            std::memcpy(out, overlay_.data() + std::ptrdiff_t(y) * width_,
                        std::size_t(columns) * 4);
    }
    texture_->unlockRect(0);
}

// --- drawing --------------------------------------------------------------------

bool CTransparentTreeView::drawable() const {
    // Needs the resources, sized bitmaps and an area at least kMinimumWidth by kMinimumHeight;
    // every input handler also goes through this.
    return ready_ && sized_ && area_.width() >= kMinimumWidth && area_.height() >= kMinimumHeight;
}

void CTransparentTreeView::draw() {
    if (!drawable() || !device_)
        return;
    Device& d = *device_;
    // The initial values stand in if the get calls leave them unchanged.
    DWORD cull = D3DCULL_CW;
    d.getRenderState(D3DRS_CULLMODE, cull);
    // Stage 0 as the scene left it, restored afterwards.
    const TextureStageStateType stageStates[] = {D3DTSS_COLOROP, D3DTSS_COLORARG1, D3DTSS_ALPHAOP,
                                                 D3DTSS_ALPHAARG1};
    DWORD saved[4] = {D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_TEXTURE};
    for (int i = 0; i < 4; ++i)
        d.getTextureStageState(0, stageStates[i], saved[i]);
    // Straight alpha blending with depth testing, depth writing and culling off, so the overlay
    // always shows over the scene.
    d.setRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d.setRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d.setRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d.setRenderState(D3DRS_ZENABLE, FALSE);
    d.setRenderState(D3DRS_ZWRITEENABLE, FALSE);
    d.setRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d.setTexture(0, texture_.get());
    // The texel's own colour and alpha, whatever the scene left in stage 0.
    d.setTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d.setTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d.setTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d.setTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d.setSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d.setSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d.setStreamSource(0, quad_.get(), 0, sizeof(Rendering::OverlayVertex));
    d.setVertexDeclaration(declaration_.get());
    // Six vertices make two triangles.
    d.drawPrimitive(D3DPT_TRIANGLELIST, 0, 2);
    // Stage 0 and the cull mode get back their saved values. Depth test and depth write are set
    // back on, and blending off, whatever they were before draw.
    for (int i = 0; i < 4; ++i)
        d.setTextureStageState(0, stageStates[i], saved[i]);
    d.setTexture(0, nullptr);
    d.setRenderState(D3DRS_CULLMODE, cull);
    d.setRenderState(D3DRS_ZENABLE, TRUE);
    d.setRenderState(D3DRS_ZWRITEENABLE, TRUE);
    d.setRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
}

// --- categories -----------------------------------------------------------------

TreeItem CTransparentTreeView::addUnder(TreeItem parent, const std::string& text, int image,
                                        TreeInsert where, std::any data) {
    return model_.insert(parent, text, image, where, std::move(data));
}

TreeItem CTransparentTreeView::setModelName(const std::string& name) {
    // Reuses the root while it is still in the model; otherwise a new root is inserted first.
    if (modelRoot_ != kNoTreeItem && model_.contains(modelRoot_)) {
        model_.setText(modelRoot_, name);
        return modelRoot_;
    }
    modelRoot_ = addUnder(kNoTreeItem, name, kImageAssembly, TreeInsert::First, {});
    return modelRoot_;
}

TreeItem CTransparentTreeView::addComponent(const std::string& name, const std::string& parent,
                                            double opacity, double originalOpacity) {
    // An unknown parent name puts the component under the model root, which is recreated when it
    // has gone.
    TreeItem under = component(parent);
    if (under == kNoTreeItem)
        under = setModelName(model_.text(modelRoot_));
    else if (model_.image(under) == kImageComponent)
        model_.setImage(under, kImageAssembly);
    const TreeItem item = addUnder(under, name, kImageComponent, TreeInsert::Last,
                                   TreeComponentEntry{name, opacity, originalOpacity});
    // emplace keeps an earlier mapping for the same name, so a duplicate name adds a second item
    // but lookups still find the first.
    components_.emplace(name, item);
    refreshComponent(item);
    return item;
}

TreeItem CTransparentTreeView::component(const std::string& name) const {
    const auto it = components_.find(name);
    return it != components_.end() && model_.contains(it->second) ? it->second : kNoTreeItem;
}

void CTransparentTreeView::refreshComponent(TreeItem item) {
    auto* entry = model_.dataAs<TreeComponentEntry>(item);
    if (!entry || model_.image(item) == kImageAssembly)
        return;
    // Example: opacity 0.5 with original 1 shows the transparent image; 0 or less shows the hidden
    // image.
    if (entry->opacity <= 0)
        model_.setImage(item, kImageHiddenComponent);
    else if (entry->opacity < entry->originalOpacity)
        model_.setImage(item, kImageTransparentComponent);
    else
        model_.setImage(item, kImageComponent);
}

TreeItem CTransparentTreeView::addViewport(const std::string& name) {
    // A name that is already mapped returns the existing item instead of adding a duplicate.
    if (const auto it = viewports_.find(name); it != viewports_.end())
        return it->second;
    const TreeItem item =
        addUnder(kNoTreeItem, name, kImageViewport, TreeInsert::Last, TreeViewportEntry{name});
    viewports_.emplace(name, item);
    return item;
}

void CTransparentTreeView::removeViewport(const std::string& name) {
    const auto it = viewports_.find(name);
    if (it == viewports_.end())
        return;
    model_.remove(it->second);
    viewports_.erase(it);
}

void CTransparentTreeView::setCurrentViewport(const std::string& name) {
    // Only the viewport whose name matches exactly becomes bold; if none matches, all are shown
    // plain.
    for (const auto& [viewportName, item] : viewports_)
        model_.setBold(item, viewportName == name);
}

TreeItem CTransparentTreeView::markupsRoot() {
    // Created lazily at the end of the top level, and again if it was removed.
    if (markupsRoot_ == kNoTreeItem || !model_.contains(markupsRoot_))
        markupsRoot_ = addUnder(kNoTreeItem, "Markups", kImageMarkups, TreeInsert::Last, {});
    return markupsRoot_;
}

TreeItem CTransparentTreeView::addMarkup(const std::string& id, const std::string& label,
                                         int status) {
    // Status picks one of three consecutive images; for example, 5 clamps to 2, the last one.
    status = std::clamp(status, 0, 2);
    return addUnder(markupsRoot(), label, kImageMarkupNew + status, TreeInsert::Last,
                    TreeMarkupEntry{id, status});
}

void CTransparentTreeView::setMarkupStatus(TreeItem item, int status) {
    auto* entry = model_.dataAs<TreeMarkupEntry>(item);
    if (!entry)
        return;
    entry->status = std::clamp(status, 0, 2);
    model_.setImage(item, kImageMarkupNew + entry->status);
}

TreeItem CTransparentTreeView::coViewersRoot() {
    if (coViewersRoot_ == kNoTreeItem || !model_.contains(coViewersRoot_))
        coViewersRoot_ = addUnder(kNoTreeItem, "Co-viewers", kImageCoViewers, TreeInsert::Last, {});
    return coViewersRoot_;
}

TreeItem CTransparentTreeView::addCoViewer(const std::string& key, const std::string& label,
                                           long mode) {
    // Keys are unique: a repeated key returns the existing item and ignores the new label and
    // mode.
    if (const TreeItem existing = coViewer(key); existing != kNoTreeItem)
        return existing;
    const TreeItem root = coViewersRoot();
    const TreeItem item =
        addUnder(root, label, kImageCoViewer, TreeInsert::Last, TreeCoViewerEntry{key, mode});
    coViewers_[key] = item;
    // The root is expanded so each new co-viewer is visible.
    model_.expand(root, TreeExpand::Expand);
    return item;
}

TreeItem CTransparentTreeView::coViewer(const std::string& key) const {
    const auto it = coViewers_.find(key);
    return it != coViewers_.end() && model_.contains(it->second) ? it->second : kNoTreeItem;
}

bool CTransparentTreeView::removeCoViewer(const std::string& key) {
    const auto it = coViewers_.find(key);
    if (it == coViewers_.end())
        return false;
    // The map entry goes even when the model's removal fails, and the result is the model's.
    const bool removed = model_.remove(it->second);
    coViewers_.erase(it);
    return removed;
}

void CTransparentTreeView::clearCoViewers() {
    // Removes the entries but keeps the co-viewers root.
    for (const auto& [key, item] : coViewers_)
        model_.remove(item);
    coViewers_.clear();
}

// --- input ----------------------------------------------------------------------

std::optional<TreeRect> CTransparentTreeView::rowsRect() const {
    // Gives the union of the visible rows' label extents in control coordinates, or nothing when
    // no row is visible.
    if (!drawable())
        return std::nullopt;
    // Row by row as itemRect places them, without its search per item.
    const std::vector<TreeItem> items = model_.visibleItems();
    std::optional<TreeRect> rows;
    for (std::size_t i = std::size_t(model_.scrollPosition()); i < items.size(); ++i) {
        const int top = int(i - std::size_t(model_.scrollPosition())) * TreeModel::kItemHeight;
        // Uses the model's client height, which resize sets to the bitmap height.
        if (top >= model_.clientHeight())
            break;
        const int right = area_.left + model_.labelLeft(items[i]) + labelWidth(items[i]) + 4;
        if (!rows)
            rows = TreeRect{area_.left, area_.top + top, right, area_.top};
        rows->right = std::max(rows->right, right);
        rows->bottom = area_.top + top + TreeModel::kItemHeight;
    }
    return rows;
}

bool CTransparentTreeView::hitTest(int x, int y) const {
    if (!drawable())
        return false;
    // The scroll bar is tested first, so its area counts even where rows lie beneath it.
    if (scrollBar_.contains(x, y))
        return true;
    const int tx = x - area_.left, ty = y - area_.top;
    const TreeHit hit = model_.hitTest(tx, ty);
    if (hit.item == kNoTreeItem)
        return false;
    // Only the button of a parent, the image, or label text up to 4 pixels past its width count as
    // hits, so clicks elsewhere reach the 3D view.
    switch (hit.part) {
        case TreeHit::Part::Button:
            return !model_.children(hit.item).empty();
        case TreeHit::Part::Image:
            return true;
        case TreeHit::Part::Label:
            return tx < model_.labelLeft(hit.item) + labelWidth(hit.item) + 4;
        default:
            return false;
    }
}

bool CTransparentTreeView::onLeftPress(int x, int y) {
    if (!hitTest(x, y))
        return false;
    if (scrollBar_.contains(x, y)) {
        using Kind = TreeScrollRequest::Kind;
        // Scroll bar actions other than line and page moves are consumed without scrolling.
        switch (scrollBar_.press(x, y)) {
            case CCustomScrollBar::Action::LineUp:
                onVScroll({Kind::LineUp});
                break;
            case CCustomScrollBar::Action::LineDown:
                onVScroll({Kind::LineDown});
                break;
            case CCustomScrollBar::Action::PageUp:
                onVScroll({Kind::PageUp});
                break;
            case CCustomScrollBar::Action::PageDown:
                onVScroll({Kind::PageDown});
                break;
            default:
                break;
        }
        return true;
    }
    const TreeHit hit = model_.hitTest(x - area_.left, y - area_.top);
    if (hit.part == TreeHit::Part::Button) {
        model_.expand(hit.item, TreeExpand::Toggle);
    } else if (!model_.isSelected(hit.item)) {
        model_.select(hit.item);
        if (selectionChanged)
            selectionChanged(hit.item);
    }
    // Refreshes after every press on an item, including a press on the already selected one.
    refresh();
    return true;
}

bool CTransparentTreeView::onMouseMove(int, int y) {
    if (!scrollBar_.dragging())
        return false;
    const int before = model_.scrollPosition();
    const int position = scrollBar_.drag(y);
    // A drag that leaves the position unchanged does no refresh; a move reaches the model through
    // updateScrollBar's Position case.
    if (position != before)
        refresh({TreeScrollRequest::Kind::Position, position});
    return true;
}

bool CTransparentTreeView::onLeftRelease(int, int) {
    if (!scrollBar_.dragging())
        return false;
    scrollBar_.release();
    return true;
}

TreeItem CTransparentTreeView::selectForMenu(int x, int y) {
    // Returns the item under the cursor for a context menu, selecting it first. The scroll bar and
    // expand buttons give no item.
    if (!hitTest(x, y) || scrollBar_.contains(x, y))
        return kNoTreeItem;
    const TreeHit hit = model_.hitTest(x - area_.left, y - area_.top);
    if (hit.item == kNoTreeItem || hit.part == TreeHit::Part::Button)
        return kNoTreeItem;
    if (!model_.isSelected(hit.item)) {
        model_.select(hit.item);
        if (selectionChanged)
            selectionChanged(hit.item);
        refresh();
    }
    return hit.item;
}

bool CTransparentTreeView::onWheel(int x, int y, int delta) {
    if (!drawable() || !model_.hasVerticalScrollBar())
        return false;
    // Rows that hold items and the scroll bar take the wheel; the rest of
    // the area belongs to the 3D view.
    if (!scrollBar_.contains(x, y) &&
        model_.hitTest(x - area_.left, y - area_.top).item == kNoTreeItem)
        return false;
    // Positive delta scrolls up three rows and negative down three. A zero delta still consumes
    // the wheel.
    const int rows = delta > 0 ? -kRowsPerWheelStep : delta < 0 ? kRowsPerWheelStep : 0;
    // Refreshes only when scrollBy returns true, but the wheel counts as handled either way.
    if (model_.scrollBy(rows))
        refresh();
    return true;
}

void CTransparentTreeView::onVScroll(TreeScrollRequest request) {
    using Kind = TreeScrollRequest::Kind;
    // A page is at least one row, so page moves always try to scroll.
    const int page = std::max(model_.pageRows(), 1);
    switch (request.kind) {
        case Kind::LineUp:
            model_.scrollBy(-1);
            break;
        case Kind::LineDown:
            model_.scrollBy(1);
            break;
        case Kind::PageUp:
            model_.scrollBy(-page);
            break;
        case Kind::PageDown:
            model_.scrollBy(page);
            break;
        default:
            break;
    }
    refresh(request);
}

void CTransparentTreeView::collapse() {
    model_.collapseAll();
    refresh();
}

void CTransparentTreeView::toggleFirstRoot() {
    model_.expand(model_.firstRoot(), TreeExpand::Toggle);
    refresh();
}

// --- the control's use ---------------------------------------------------------

bool initFeatureTree(CTransparentTreeView& tree, Device& device, int clientWidth,
                     int clientHeight) {
    // init's exceptions become a trace and a false return.
    try {
        tree.init(device, clientWidth, clientHeight);
        return true;
    } catch (const std::exception& e) {
        korvala::platform::trace(e.what());
        return false;
    }
}

void layOutFeatureTree(CTransparentTreeView& tree, int clientWidth, int clientHeight) {
    // The tree takes the full width and the top two thirds of the height. For example, a 900 x 600
    // client gives area (1,5)-(901,405) and a 900 x 400 bitmap.
    const int width = std::max(clientWidth, 0), height = std::max(clientHeight, 0) * 2 / 3;
    tree.place(1, 5, 1 + width, 5 + height);
    // Placed before resizing and refreshed last, so the refresh uses the new area and the new
    // buffers.
    tree.resize(width, height);
    tree.refresh();
}

}  // namespace Nimbrel
