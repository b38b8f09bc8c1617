/*
 * Builds the "Mouse and keys" help content from the input tables and shows it in a dialog.
 * mouseAndKeysSections makes one section for the key table, then one mouse section for each entry
 * of kModes. A mode's mouse logic picks which action of a binding applies, and its projection
 * decides which bindings and fixed inputs have rows. MouseAndKeysDialog lays those sections out as
 * a two-column grid inside a scroll area.
 */
#include "app/help_page.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/view_rules.h"
#include "control/key_bindings.h"
#include "control/viewport_camera.h"

namespace korvala::app {

namespace {

QString qstr(std::string_view text) {
    // A string_view need not end in a null, so its size is passed explicitly.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// title heads the section; projection and logic choose what each mouse binding does in that mode.
struct NavigationMode {
    const char* title;
    int projection;
    MouseLogic logic;
};

// The frame's navigation commands: which key table and projection each uses.
constexpr NavigationMode kModes[] = {
    {"Perspective and Orthogonal Orbit Mode", Nimbrel::kProjectionPerspective, MouseLogic::Orbit},
    {"Turntable Mode", Nimbrel::kProjectionPerspective, MouseLogic::Turntable},
    {"Fly Mode", Nimbrel::kProjectionFlyThrough, MouseLogic::Orbit},
    {"Walk Mode", Nimbrel::kProjectionWalkThrough, MouseLogic::Orbit},
};

}  // namespace

std::vector<HelpSection> mouseAndKeysSections() {
    // The keys first: they are what people come to the page for.
    std::vector<HelpSection> sections;
    HelpSection keys{QStringLiteral("Keys"), {}};
    for (const Nimbrel::KeyBinding& k : Nimbrel::keyBindings())
        keys.rows.push_back({qstr(k.keys), qstr(k.does)});
    sections.push_back(std::move(keys));
    for (const NavigationMode& mode : kModes) {
        HelpSection section{QStringLiteral("Mouse, %1").arg(QLatin1String(mode.title)), {}};
        for (const MouseBinding& b : mouseBindings()) {
            // Each binding carries separate actions for the orbit and turntable logics; the mode's
            // logic picks one.
            const int action = mode.logic == MouseLogic::Orbit ? b.orbitAction : b.turntableAction;
            const std::string_view does =
                Nimbrel::mouseActionText(b.input, action, mode.projection);
            // An empty text means the binding does nothing in this mode, so it gets no row.
            if (!does.empty())
                section.rows.push_back({qstr(Nimbrel::mouseKeyText(b.input)), qstr(does)});
        }
        // Fixed inputs marked orbitModesOnly are listed only for modes that isFirstPersonMode does
        // not report as first person.
        const bool orbit = !Nimbrel::isFirstPersonMode(mode.projection);
        for (const Nimbrel::FixedMouseInput& input : Nimbrel::fixedMouseInputs())
            if (orbit || !input.orbitModesOnly)
                section.rows.push_back({qstr(input.input), qstr(input.does)});
        sections.push_back(std::move(section));
    }
    return sections;
}

MouseAndKeysDialog::MouseAndKeysDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QLatin1String(kMouseAndKeysTitle));
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    // The description column takes all spare width; the input column keeps its content's width.
    grid->setColumnStretch(1, 1);
    int row = 0;
    for (const HelpSection& section : mouseAndKeysSections()) {
        auto* title = new QLabel(section.title);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        // The bold heading spans both columns and takes a row of its own.
        grid->addWidget(title, row++, 0, 1, 2, Qt::AlignLeft);
        for (const HelpRow& r : section.rows) {
            grid->addWidget(new QLabel(r.input), row, 0, Qt::AlignLeft | Qt::AlignTop);
            auto* does = new QLabel(r.does);
            does->setWordWrap(true);
            grid->addWidget(does, row++, 1);
        }
        // An 8-pixel empty row separates each section from the next.
        grid->setRowMinimumHeight(row++, 8);
    }
    auto* scroll = new QScrollArea;
    scroll->setWidget(page);
    // The page follows the scroll area's width, so the wrapped descriptions reflow when the dialog
    // is resized.
    scroll->setWidgetResizable(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // The Close button emits rejected, which closes the dialog.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll);
    layout->addWidget(buttons);
    resize(620, 640);
}

}  // namespace korvala::app
