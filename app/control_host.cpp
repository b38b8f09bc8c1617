#include "app/control_host.h"

#include <QApplication>
#include <cstring>
#include <functional>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMenu>
#include <QColorDialog>
#include <QMessageBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>

#include "app/control_input.h"
#include "control/mouse_button_logic.h"
#include "control/nimbrel_ctl.h"
#include "platform/gfx/gl/egl_headless_context.h"
#include "platform/gfx/gl/gl_device.h"

namespace korvala::app {

namespace gfx = korvala::platform::gfx;
using korvala::platform::HRESULT;

namespace {

QString qstr(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// One clock for the whole process: counters of several controls compare.
const QElapsedTimer& processClock() {
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock;
}

bool smokeTestRun() {
    return !qEnvironmentVariableIsEmpty("KORVALA_SMOKE_REPORT");
}

void fillMenu(QMenu& menu, const std::vector<Nimbrel::MenuItem>& items) {
    for (const Nimbrel::MenuItem& item : items) {
        if (!item.submenu.empty()) {
            fillMenu(*menu.addMenu(qstr(item.text)), item.submenu);
        } else if (item.command == 0 && item.text.empty()) {
            menu.addSeparator();
        } else {
            // A command-less entry with text is the menu's title.
            QAction* a = menu.addAction(qstr(item.text));
            a->setData(item.command);
            a->setCheckable(item.checked);
            a->setChecked(item.checked);
            a->setEnabled(item.command != 0 && !item.grayed);
        }
    }
}

// The control's key word: the buttons held and the Shift and Ctrl keys.
std::int32_t keyWord(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    std::int32_t key = 0;
    if (buttons & Qt::LeftButton)
        key |= Nimbrel::kKeyLeft;
    if (buttons & Qt::RightButton)
        key |= Nimbrel::kKeyRight;
    if (buttons & Qt::MiddleButton)
        key |= Nimbrel::kKeyMiddle;
    if (modifiers & Qt::ShiftModifier)
        key |= Nimbrel::kKeyShift;
    if (modifiers & Qt::ControlModifier)
        key |= Nimbrel::kKeyCtrl;
    return key;
}

// The control knows three buttons; others (back, forward) are not its.
std::int32_t buttonWord(Qt::MouseButton button) {
    switch (button) {
        case Qt::LeftButton:
            return Nimbrel::kKeyLeft;
        case Qt::RightButton:
            return Nimbrel::kKeyRight;
        case Qt::MiddleButton:
            return Nimbrel::kKeyMiddle;
        default:
            return 0;
    }
}

// How long the mouse rests before a requested hover report.
constexpr int kHoverDelayMs = 400;

}  // namespace

CControlHost::CControlHost(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("controlHost"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    processClock();
    hoverTimer_ = new QTimer(this);
    hoverTimer_->setSingleShot(true);
    hoverTimer_->setInterval(kHoverDelayMs);
    connect(hoverTimer_, &QTimer::timeout, this, [this] {
        if (!hoverRequested_ || !control_)
            return;
        hoverRequested_ = false;
        makeCurrent();
        control_->onMouseHover(
            keyWord(QApplication::mouseButtons(), QApplication::keyboardModifiers()),
            lastMouse_.x(), lastMouse_.y());
    });
    context_ = gfx::EglHeadlessContext::create(gfx::UINT(std::max(1, width())),
                                               gfx::UINT(std::max(1, height())), &contextError_);
}

CControlHost::~CControlHost() {
    {
        std::lock_guard lock(postLock_);
        alive_ = false;
    }
    client_ = nullptr;
    for (auto& [id, timer] : timers_)
        timer->stop();
}

void CControlHost::attach(Nimbrel::ISiteClient* client) {
    client_ = client;
    control_ = dynamic_cast<Nimbrel::CNimbrelCtl*>(client);
    hoverRequested_ = false;
}

void CControlHost::requestHover() {
    hoverRequested_ = true;
    hoverTimer_->start();
}

void CControlHost::clientSize(int& width, int& height) {
    width = this->width();
    height = this->height();
}

void CControlHost::clientSize(gfx::UINT& width, gfx::UINT& height) {
    width = gfx::UINT(std::max(1, this->width()));
    height = gfx::UINT(std::max(1, this->height()));
}

void CControlHost::invalidate() {
    // Paints of the control are coalesced into one, run from the event loop:
    // the control presents from inside its paint, which repaints the widget.
    if (paintQueued_)
        return;
    paintQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            paintQueued_ = false;
            if (client_) {
                makeCurrent();
                client_->onPaint();
            }
        },
        Qt::QueuedConnection);
}

int CControlHost::displayBitsPerPixel() {
    // Qt reports the colour depth; true colour (24 bits, or 32 with alpha)
    // is stored in 32 bits per pixel, which is what the control asks about.
    const QScreen* s = screen();
    const int depth = s ? s->depth() : 32;
    return depth >= 24 ? 32 : depth;
}

void CControlHost::screenFromClient(int& x, int& y) {
    const QPoint global = mapToGlobal(QPoint(x, y));
    x = global.x();
    y = global.y();
}

void CControlHost::drawWindowText(int x, int y, int height, std::uint32_t rgb,
                                  const std::string& fontFamily, const std::string& text) {
    texts_.push_back(Text{x, y, height, QColor(QRgb(rgb)), qstr(fontFamily), qstr(text)});
    update();
}

HRESULT CControlHost::createDevice(gfx::DWORD, gfx::PresentParameters& parameters,
                                   std::unique_ptr<gfx::Device>& out) {
    if (!context_)
        return korvala::platform::D3DERR_NOTAVAILABLE;
    std::unique_ptr<gfx::GlDevice> device;
    const HRESULT hr = gfx::GlDevice::create(*this, parameters, device);
    if (hr == korvala::platform::S_OK)
        out = std::move(device);
    return hr;
}

bool CControlHost::postMessage(unsigned message, std::unique_ptr<Nimbrel::PostedData> data) {
    std::lock_guard lock(postLock_);
    if (!alive_)
        return false;
    // Qt copies the call; the data travels in a shared holder and is handed
    // on (or freed) on the user-interface thread.
    auto holder = std::make_shared<std::unique_ptr<Nimbrel::PostedData>>(std::move(data));
    return QMetaObject::invokeMethod(
        this,
        [this, message, holder] {
            if (client_) {
                makeCurrent();
                client_->onPostedMessage(message, std::move(*holder));
            }
        },
        Qt::QueuedConnection);
}

bool CControlHost::setTimer(unsigned id, unsigned intervalMs) {
    QTimer*& timer = timers_[id];
    if (!timer) {
        timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, id] {
            if (client_) {
                makeCurrent();
                client_->onTimer(id);
            }
        });
    }
    timer->start(int(std::min<unsigned>(intervalMs, unsigned(INT32_MAX))));
    return true;
}

void CControlHost::killTimer(unsigned id) {
    const auto it = timers_.find(id);
    if (it != timers_.end())
        it->second->stop();
}

std::int64_t CControlHost::performanceCounter() {
    return processClock().nsecsElapsed();
}

void CControlHost::setCapture() {
    grabMouse();
}

void CControlHost::releaseCapture() {
    if (hasCapture())
        releaseMouse();
}

bool CControlHost::hasCapture() {
    return QWidget::mouseGrabber() == this;
}

void CControlHost::setCursor(int cursor) {
    QWidget::setCursor(controlCursor(cursor));
}

int CControlHost::trackPopupMenu(const std::vector<Nimbrel::MenuItem>& items, int x, int y) {
    // A smoke-test run has nobody to choose.
    if (items.empty() || smokeTestRun())
        return 0;
    QMenu menu(this);
    fillMenu(menu, items);
    // The triggered signal also carries the entries of submenus.
    int command = 0;
    connect(&menu, &QMenu::triggered, &menu,
            [&command](QAction* a) { command = a->data().toInt(); });
    const QAction* chosen = menu.exec(mapToGlobal(QPoint(x, y)));
    if (command == 0 && chosen)
        command = chosen->data().toInt();
    return command;
}

bool CControlHost::chooseColour(std::uint32_t& rgb) {
    // A smoke-test run has nobody to choose.
    if (smokeTestRun())
        return false;
    // Qt's own dialog: the same on every desktop, and a journey can drive it.
    const QColor chosen =
        QColorDialog::getColor(QColor::fromRgb(QRgb(rgb)), this, QStringLiteral("Colour"),
                               QColorDialog::DontUseNativeDialog);
    if (!chosen.isValid())
        return false;
    rgb = std::uint32_t(chosen.rgb()) & 0xFFFFFFu;
    return true;
}

int CControlHost::messageBox(const std::string& text, const std::string& caption, unsigned flags) {
    QMessageBox box(this);
    box.setWindowTitle(qstr(caption));
    box.setText(qstr(text));
    switch (flags & 0xF0u) {
        case 0x10:
            box.setIcon(QMessageBox::Critical);
            break;
        case 0x20:
            box.setIcon(QMessageBox::Question);
            break;
        case 0x30:
            box.setIcon(QMessageBox::Warning);
            break;
        case 0x40:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            break;
    }
    struct Choice {
        QMessageBox::StandardButton button;
        int answer;
    };
    std::vector<Choice> choices;
    switch (flags & 0x0Fu) {
        case 1:
            choices = {{QMessageBox::Ok, kIdOk}, {QMessageBox::Cancel, kIdCancel}};
            break;
        case 2:
            choices = {{QMessageBox::Abort, kIdAbort},
                       {QMessageBox::Retry, kIdRetry},
                       {QMessageBox::Ignore, kIdIgnore}};
            break;
        case 3:
            choices = {{QMessageBox::Yes, kIdYes},
                       {QMessageBox::No, kIdNo},
                       {QMessageBox::Cancel, kIdCancel}};
            break;
        case 4:
            choices = {{QMessageBox::Yes, kIdYes}, {QMessageBox::No, kIdNo}};
            break;
        case 5:
            choices = {{QMessageBox::Retry, kIdRetry}, {QMessageBox::Cancel, kIdCancel}};
            break;
        default:
            choices = {{QMessageBox::Ok, kIdOk}};
            break;
    }
    QMessageBox::StandardButtons buttons;
    for (const Choice& c : choices)
        buttons |= c.button;
    box.setStandardButtons(buttons);
    const int pressed = box.exec();
    for (const Choice& c : choices)
        if (pressed == c.button)
            return c.answer;
    // Closed without a button: the box's escape answer.
    if (buttons & QMessageBox::Cancel)
        return kIdCancel;
    return buttons & QMessageBox::No ? kIdNo : kIdOk;
}

bool CControlHost::setClipboardImage(const korvala::platform::raster::Image& image) {
    if (image.width == 0 || image.height == 0 ||
        image.pixels.size() < std::size_t(image.width) * image.height)
        return false;
    QImage copy(int(image.width), int(image.height), QImage::Format_ARGB32);
    for (int y = 0; y < copy.height(); ++y)
        std::memcpy(copy.scanLine(y), image.pixels.data() + std::size_t(y) * image.width,
                    std::size_t(image.width) * 4);
    QApplication::clipboard()->setImage(copy);
    return true;
}

std::string CControlHost::userName() {
    QString name = qEnvironmentVariable("USER");
    if (name.isEmpty())
        name = qEnvironmentVariable("LOGNAME");
    return name.toStdString();
}

// Several controls (and the one being replaced) each have a context: the
// control's own is made current before anything reaches it.
bool CControlHost::makeCurrent() {
    return context_ && context_->makeCurrent();
}

bool CControlHost::present(unsigned framebuffer, gfx::UINT width, gfx::UINT height,
                           const gfx::Rect& source, const gfx::Rect& destination) {
    if (!context_ || !context_->present(framebuffer, width, height, source, destination))
        return false;
    gfx::UINT w = 0, h = 0;
    context_->clientSize(w, h);
    if (frame_.width() != int(w) || frame_.height() != int(h))
        frame_ = QImage(int(w), int(h), QImage::Format_RGB32);
    const auto& pixels = context_->presentedImage();
    for (gfx::UINT y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(frame_.scanLine(int(y)));
        const std::uint32_t* from = pixels.data() + std::size_t(y) * w;
        for (gfx::UINT x = 0; x < w; ++x)
            row[x] = from[x] | 0xFF000000u;
    }
    // A frame replaces whatever notice was written on the window.
    texts_.clear();
    ++frames_;
    update();
    if (presented)
        presented();
    return true;
}

void CControlHost::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Before anything is drawn the view's "Loading..." shows through; a
    // notice stands on the window's own background.
    if (!frame_.isNull())
        painter.drawImage(QPoint(0, 0), frame_);
    else if (!texts_.empty())
        painter.fillRect(rect(), palette().window());
    for (const Text& t : texts_) {
        QFont font(t.font);
        font.setPixelSize(std::max(1, t.height));
        painter.setFont(font);
        painter.setPen(t.colour);
        painter.drawText(QRect(t.x, t.y, std::max(1, width() - t.x), height()),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, t.text);
    }
}

void CControlHost::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (context_)
        context_->resize(gfx::UINT(std::max(1, width())), gfx::UINT(std::max(1, height())));
    if (resized)
        resized();
    invalidate();
}

void CControlHost::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    invalidate();
}

void CControlHost::mousePressEvent(QMouseEvent* event) {
    const std::int32_t button = buttonWord(event->button());
    if (!control_ || button == 0)
        return QWidget::mousePressEvent(event);
    const QPoint p = event->position().toPoint();
    lastMouse_ = p;
    makeCurrent();
    control_->onButtonDown(button, keyWord(event->buttons(), event->modifiers()), p.x(), p.y());
}

void CControlHost::mouseReleaseEvent(QMouseEvent* event) {
    const std::int32_t button = buttonWord(event->button());
    if (!control_ || button == 0)
        return QWidget::mouseReleaseEvent(event);
    const QPoint p = event->position().toPoint();
    lastMouse_ = p;
    makeCurrent();
    // The key word of a release names the buttons still held.
    control_->onButtonUp(button, keyWord(event->buttons(), event->modifiers()), p.x(), p.y());
}

void CControlHost::mouseMoveEvent(QMouseEvent* event) {
    if (!control_)
        return QWidget::mouseMoveEvent(event);
    const QPoint p = event->position().toPoint();
    lastMouse_ = p;
    if (hoverRequested_)
        hoverTimer_->start();
    makeCurrent();
    control_->onMouseMove(keyWord(event->buttons(), event->modifiers()), p.x(), p.y());
}

void CControlHost::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click arrives as this event alone.
    const std::int32_t button = buttonWord(event->button());
    if (!control_ || button == 0)
        return QWidget::mouseDoubleClickEvent(event);
    const QPoint p = event->position().toPoint();
    lastMouse_ = p;
    makeCurrent();
    // The right button does not double-click: its second press is a press.
    if (button == Nimbrel::kKeyRight) {
        control_->onButtonDown(button, keyWord(event->buttons(), event->modifiers()), p.x(), p.y());
        return;
    }
    control_->onDoubleClick(button, keyWord(event->buttons(), event->modifiers()), p.x(), p.y());
}

void CControlHost::wheelEvent(QWheelEvent* event) {
    // Steps of 120 per notch, as the control counts them; a touchpad's
    // horizontal scrolling is not a zoom.
    const int delta = event->angleDelta().y();
    if (!control_ || delta == 0)
        return QWidget::wheelEvent(event);
    const QPoint p = event->position().toPoint();
    makeCurrent();
    control_->onMouseWheel(delta, keyWord(event->buttons(), event->modifiers()), p.x(), p.y());
    event->accept();
}

void CControlHost::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // Leaving the window ends a pending hover at once.
    if (hoverRequested_ && control_) {
        hoverTimer_->stop();
        hoverRequested_ = false;
        makeCurrent();
        control_->onMouseHover(0, lastMouse_.x(), lastMouse_.y());
    }
}

void CControlHost::keyPressEvent(QKeyEvent* event) {
    const unsigned key = virtualKeyOf(event->key());
    // A markup being written takes the typed characters (held keys repeat
    // them); Backspace and Enter arrive as keys.
    if (control_ && control_->markupWriting()) {
        if (key != 0)
            control_->onKeyDown(key);
        control_->onText(event->text().toStdString());
        return;
    }
    // A held key repeats its press; the mask has it already.
    if (!control_ || key == 0 || event->isAutoRepeat())
        return QWidget::keyPressEvent(event);
    // The view's keys may draw; the window's keys go on to the frame.
    makeCurrent();
    if (!control_->onKeyDown(key, event->modifiers().testFlag(Qt::ControlModifier)))
        QWidget::keyPressEvent(event);
}

void CControlHost::keyReleaseEvent(QKeyEvent* event) {
    const unsigned key = virtualKeyOf(event->key());
    if (!control_ || key == 0 || event->isAutoRepeat())
        return QWidget::keyReleaseEvent(event);
    control_->onKeyUp(key);
}

void CControlHost::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // Keys let go in another window never come back as releases here.
    if (control_ && control_->pressedKeys())
        control_->onKeyUp(control_->pressedKeys());
}

}  // namespace korvala::app
