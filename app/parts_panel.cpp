/*
 * Builds a fixed-width side panel with a find field above a plain-text properties label, and
 * drives both from whatever control the activeControl callback returns at the moment of each call.
 * Typing re-runs the tree search and stores the matched names. Return selects the first stored
 * match, reveals it in the tree and refreshes. refresh compares the current control with the one
 * it saw last; on a change it drops the matches and empties the field, so names found in one model
 * are never applied to another.
 */
#include "app/parts_panel.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "control/inspection_tools.h"
#include "control/nimbrel_ctl.h"

namespace korvala::app {

namespace {

constexpr int kPanelWidth = 230;

}  // namespace

PartsPanel::PartsPanel(std::function<Nimbrel::CNimbrelCtl*()> activeControl, QWidget* parent)
    : QWidget(parent), activeControl_(std::move(activeControl)) {
    setObjectName(QStringLiteral("partsPanel"));
    setFixedWidth(kPanelWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* findTitle = new QLabel(QStringLiteral("Find a part"), this);
    find_ = new QLineEdit(this);
    find_->setObjectName(QStringLiteral("findField"));
    find_->setPlaceholderText(QStringLiteral("Name in the tree"));
    find_->setClearButtonEnabled(true);
    auto* title = new QLabel(QStringLiteral("<b>Properties</b>"), this);
    properties_ = new QLabel(QString::fromUtf8(kNothingSelected), this);
    properties_->setObjectName(QStringLiteral("partProperties"));
    properties_->setTextFormat(Qt::PlainText);
    properties_->setWordWrap(true);
    properties_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    properties_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(findTitle);
    layout->addWidget(find_);
    layout->addSpacing(12);
    layout->addWidget(title);
    layout->addWidget(properties_);
    layout->addStretch(1);
    // textChanged fires on every keystroke and also when refresh clears the field, so clearing
    // runs find again with empty text.
    connect(find_, &QLineEdit::textChanged, this, [this](const QString& text) { find(text); });
    connect(find_, &QLineEdit::returnPressed, this, [this] { selectFirstMatch(); });
}

void PartsPanel::find(const QString& text) {
    // Cleared first, so with no active control the list stays empty rather than keeping names from
    // an earlier search or model.
    matches_.clear();
    if (Nimbrel::CNimbrelCtl* control = activeControl_())
        matches_ = control->tools().findInTree(text.trimmed().toStdString());
}

void PartsPanel::selectFirstMatch() {
    Nimbrel::CNimbrelCtl* control = activeControl_();
    // Return with no control or no match does nothing: the selection and the properties shown stay
    // as they were.
    if (!control || matches_.empty())
        return;
    Nimbrel::CInspectionTools& tools = control->tools();
    tools.selectComponent(matches_.front());
    tools.showInTree();
    // The selection has just changed, so the properties are redrawn at once rather than on the
    // next frame.
    refresh();
}

void PartsPanel::refresh() {
    Nimbrel::CNimbrelCtl* control = activeControl_();
    // A new model starts with the whole tree.
    if (control != lastControl_) {
        lastControl_ = control;
        matches_.clear();
        if (!find_->text().isEmpty())
            find_->clear();
    }
    QStringList lines;
    // Properties appear only for exactly one selected item; an empty or multiple selection falls
    // back to kNothingSelected.
    if (control && control->tools().selection().size() == 1) {
        if (const auto p = control->tools().properties(control->tools().selection().front())) {
            for (const auto& [label, text] : Nimbrel::propertyRows(*p))
                lines << QString::fromStdString(label + ": " + text);
        }
    }
    const QString text =
        lines.isEmpty() ? QString::fromUtf8(kNothingSelected) : lines.join(QLatin1Char('\n'));
    // refresh runs on every frame, so the label is touched only when its text actually differs.
    if (properties_->text() != text)
        properties_->setText(text);
}

QStringList PartsPanel::lines() const {
    return properties_->text().split(QLatin1Char('\n'));
}

}  // namespace korvala::app
