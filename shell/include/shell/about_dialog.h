// The About box: the program's name and version, what it does, the Qt and
// Graphviz it runs with and where its user guide is, beside its icon; OK.
#pragma once

#include <QDialog>
#include <QString>

namespace Dendrix
{

// What the box says, one line each: "Dendrix VERSION", what it does, "Qt X,
// Graphviz Y" (Graphviz as the layout worker was built with), and "User
// guide: PATH" (or "not installed").
QString AboutText();

class CAboutDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CAboutDialog(QWidget* parent = nullptr);
};

} // namespace Dendrix
