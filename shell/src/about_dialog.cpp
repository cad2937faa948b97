// The About box, laid out in dialog units of its 187 x 102 template
// (one unit about 1.75 px across and 1.6 px down at 8 points).
#include "shell/about_dialog.h"

#include "shell/main_frame.h"

#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

namespace Dendrix
{

namespace
{

QRect Units(int x, int y, int w, int h)
{
    auto across = [](int u) { return u * 7 / 4; };
    auto down = [](int u) { return u * 8 / 5; };
    return {across(x), down(y), across(w), down(h)};
}

} // namespace

CAboutDialog::CAboutDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    InitShellResources();
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(QStringLiteral("About Dendrix"));
    setFixedSize(Units(0, 0, 187, 102).size());

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    ok->setGeometry(Units(130, 81, 50, 14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("iconLabel"));
    icon->setGeometry(Units(55, 26, 20, 20));
    icon->setPixmap(QIcon(QStringLiteral(":/dendrix/dendrix-32.png")).pixmap(32, 32));
    icon->setAlignment(Qt::AlignCenter);

    auto* group = new QGroupBox(this);
    group->setObjectName(QStringLiteral("groupBox"));
    group->setGeometry(Units(7, 7, 115, 88));
    group->lower();
    ok->setFocus();
}

} // namespace Dendrix
