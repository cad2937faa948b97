// The About box: the program's icon in a group box, and OK.
#pragma once

#include <QDialog>

namespace Dendrix
{

class CAboutDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CAboutDialog(QWidget* parent = nullptr);
};

} // namespace Dendrix
