#pragma once
// CControlHost: the widget the viewer control lives in. It is the control's
// site (timers, posted messages, menus, message boxes, clipboard) and the
// OpenGL host of its device. The context is a surfaceless EGL context owned
// by the widget, so drawing works the same on an X server, on Wayland and on
// Qt's offscreen platform; presented frames are read back into an image that
// the widget paints.

#include <QImage>
#include <QWidget>
#include <mutex>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "control/site.h"
#include "platform/gfx/gl_host.h"

class QTimer;

namespace korvala::platform::gfx {
class EglHeadlessContext;
}

namespace Nimbrel {
class CNimbrelCtl;
}

namespace korvala::app {

// Answers of messageBox, as the control expects them.
inline constexpr int kIdOk = 1, kIdCancel = 2, kIdAbort = 3, kIdRetry = 4, kIdIgnore = 5,
                     kIdYes = 6, kIdNo = 7;

class CControlHost final : public QWidget,
                           public Nimbrel::IControlSite,
                           public korvala::platform::gfx::GlHost {
public:
    explicit CControlHost(QWidget* parent = nullptr);
    ~CControlHost() override;

    // False when no OpenGL context could be made (the renderer cannot start).
    bool contextReady() const { return context_ != nullptr; }
    const std::string& contextError() const { return contextError_; }
    // Frames presented so far, and the last one (the client area).
    int presentedFrames() const { return frames_; }
    const QImage& lastFrame() const { return frame_; }

    // --- IControlSite ---
    void attach(Nimbrel::ISiteClient* client) override;
    bool hasWindow() override { return true; }
    void clientSize(int& width, int& height) override;
    void invalidate() override;
    int displayBitsPerPixel() override;
    void screenFromClient(int& x, int& y) override;
    void drawWindowText(int x, int y, int height, std::uint32_t rgb, const std::string& fontFamily,
                        const std::string& text) override;
    bool graphicsAvailable() override { return contextReady(); }
    korvala::platform::HRESULT createDevice(
        korvala::platform::gfx::DWORD behaviourFlags,
        korvala::platform::gfx::PresentParameters& parameters,
        std::unique_ptr<korvala::platform::gfx::Device>& out) override;
    bool postMessage(unsigned message, std::unique_ptr<Nimbrel::PostedData> data) override;
    bool setTimer(unsigned id, unsigned intervalMs) override;
    void killTimer(unsigned id) override;
    std::int64_t performanceCounter() override;
    std::int64_t performanceFrequency() override { return 1'000'000'000; }
    void setCapture() override;
    void releaseCapture() override;
    bool hasCapture() override;
    void setCursor(int cursor) override;
    void requestHover() override;
    int trackPopupMenu(const std::vector<Nimbrel::MenuItem>& menu, int x, int y) override;
    int messageBox(const std::string& text, const std::string& caption, unsigned flags) override;
    bool chooseColour(std::uint32_t& rgb) override;
    bool setClipboardImage(const korvala::platform::raster::Image& image) override;
    std::string userName() override;

    // --- GlHost ---
    bool makeCurrent() override;
    void clientSize(korvala::platform::gfx::UINT& width,
                    korvala::platform::gfx::UINT& height) override;
    bool present(unsigned framebuffer, korvala::platform::gfx::UINT width,
                 korvala::platform::gfx::UINT height, const korvala::platform::gfx::Rect& source,
                 const korvala::platform::gfx::Rect& destination) override;

    // Runs after the window was resized, before the next paint (the
    // control's onSize).
    std::function<void()> resized;
    // After every frame shown.
    std::function<void()> presented;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct Text {
        int x, y, height;
        QColor colour;
        QString font, text;
    };

    std::unique_ptr<korvala::platform::gfx::EglHeadlessContext> context_;
    std::string contextError_;
    Nimbrel::ISiteClient* client_ = nullptr;
    // The attached client when it is a viewer control: mouse input goes to it.
    Nimbrel::CNimbrelCtl* control_ = nullptr;
    // One hover report once the mouse rests after the control asked for it.
    QTimer* hoverTimer_ = nullptr;
    bool hoverRequested_ = false;
    QPoint lastMouse_;
    std::map<unsigned, QTimer*> timers_;
    QImage frame_;
    std::vector<Text> texts_;
    int frames_ = 0;
    bool paintQueued_ = false;
    // Other threads post under this lock; once the widget is going, their
    // messages are refused rather than sent to an object half destroyed.
    std::mutex postLock_;
    bool alive_ = true;
};

}  // namespace korvala::app
