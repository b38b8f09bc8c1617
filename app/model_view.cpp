#include "app/model_view.h"

#include <QPainter>

namespace korvala::app {

CZENTAROView::CZENTAROView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("modelView"));
    setAutoFillBackground(true);
    setMinimumSize(320, 240);
}

void CZENTAROView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QFont font(QStringLiteral("Verdana"));
    font.setPointSize(24);
    painter.setFont(font);
    painter.setPen(QColor(100, 100, 100));
    const QPoint at = rect().center() - QPoint(50, 30);
    painter.drawText(at, QString::fromLatin1(kLoadingText));
}

}  // namespace korvala::app
