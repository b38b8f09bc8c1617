#pragma once
// The "Mouse and keys" page: every mouse binding of each navigation mode and
// every key, made from the tables the input handling uses.

#include <QDialog>
#include <QString>
#include <vector>

namespace korvala::app {

struct HelpRow {
    QString input;
    QString does;
};
struct HelpSection {
    QString title;
    std::vector<HelpRow> rows;
};
std::vector<HelpSection> mouseAndKeysSections();

inline constexpr const char* kMouseAndKeysTitle = "Mouse and keys";

class MouseAndKeysDialog : public QDialog {
public:
    explicit MouseAndKeysDialog(QWidget* parent = nullptr);
};

}  // namespace korvala::app
