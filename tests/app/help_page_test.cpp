// The "Mouse and keys" page: what it lists for each navigation mode.
#include "app/help_page.h"

#include <gtest/gtest.h>

#include "control/key_bindings.h"

namespace korvala::app {
namespace {

const HelpSection* section(const std::vector<HelpSection>& sections, const QString& title) {
    for (const HelpSection& s : sections)
        if (s.title == title)
            return &s;
    return nullptr;
}

// What a row of a section says; null when the section has no such row.
const QString* row(const HelpSection& s, const QString& input) {
    for (const HelpRow& r : s.rows)
        if (r.input == input)
            return &r.does;
    return nullptr;
}

struct Expected {
    const char* section;
    const char* input;
    const char* says;  // a part of the row's text; null: no such row
};

// The same drag does what the mode's key table and projection make of it.
const Expected kRows[] = {
    {"Mouse, Perspective and Orbit Mode", "Left drag", nullptr},  // no such section
    {"Mouse, Perspective and Orthogonal Orbit Mode", "Left drag", "Rotate"},
    {"Mouse, Perspective and Orthogonal Orbit Mode", "Right drag", "Zoom"},
    {"Mouse, Perspective and Orthogonal Orbit Mode", "Middle drag", "Pan"},
    {"Mouse, Perspective and Orthogonal Orbit Mode", "Left click", "Select"},
    {"Mouse, Perspective and Orthogonal Orbit Mode", "Right click", "menu"},
    {"Mouse, Perspective and Orthogonal Orbit Mode", "Wheel", "Zoom"},
    {"Mouse, Turntable Mode", "Left drag", "vertical axis"},
    {"Mouse, Turntable Mode", "Wheel", "Zoom"},
    {"Mouse, Fly Mode", "Left drag", "Look around"},
    {"Mouse, Fly Mode", "Right drag", "Fly forwards"},
    {"Mouse, Fly Mode", "Middle drag", "Roll"},
    {"Mouse, Fly Mode", "Wheel", nullptr},
    {"Mouse, Walk Mode", "Left drag", "Look around"},
    {"Mouse, Walk Mode", "Right drag", nullptr},
    {"Mouse, Walk Mode", "Left or middle double-click", "Rotation centre"},
};

TEST(MouseAndKeysPage, EachModeSaysWhatItsBindingsDo) {
    const std::vector<HelpSection> sections = mouseAndKeysSections();
    for (const Expected& e : kRows) {
        const HelpSection* s = section(sections, QLatin1String(e.section));
        const QString* says = s ? row(*s, QLatin1String(e.input)) : nullptr;
        if (!e.says) {
            EXPECT_EQ(says, nullptr) << e.section << " / " << e.input;
            continue;
        }
        ASSERT_NE(says, nullptr) << e.section << " / " << e.input;
        EXPECT_TRUE(says->contains(QLatin1String(e.says))) << says->toStdString();
    }
}

TEST(MouseAndKeysPage, ListsEveryKeyOfTheKeyTable) {
    const std::vector<HelpSection> sections = mouseAndKeysSections();
    const HelpSection* keys = section(sections, QStringLiteral("Keys"));
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->rows.size(), Nimbrel::keyBindings().size());
    for (const Nimbrel::KeyBinding& k : Nimbrel::keyBindings()) {
        const QString* says =
            row(*keys, QString::fromUtf8(k.keys.data(), qsizetype(k.keys.size())));
        ASSERT_NE(says, nullptr) << k.keys;
        EXPECT_FALSE(says->isEmpty());
    }
}

}  // namespace
}  // namespace korvala::app
