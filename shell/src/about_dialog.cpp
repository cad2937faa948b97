// The About box: the program's icon and what it is in a group box, and OK,
// at a fixed size that fits its text.
#include "shell/about_dialog.h"

#include "shell/main_frame.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QtGlobal>

namespace Dendrix
{

// The version falls back to the DENDRIX_VERSION build macro when the application has none set. The
// guide line reads "not installed" for an empty UserGuide URL, shows a plain path for a local file
// instead of its file URL, and shows any other URL as its text.
QString AboutText()
{
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QStringLiteral(DENDRIX_VERSION);
    const QUrl guide = UserGuide();
    const QString guidePlace =
        guide.isEmpty() ? QStringLiteral("not installed")
                        : (guide.isLocalFile() ? guide.toLocalFile() : guide.toString());
    return QStringLiteral("Dendrix %1\n"
                          "Shows the Graphviz graphs kept in your phone's backups.\n"
                          "Qt %2, Graphviz %3\n"
                          "User guide: %4")
        .arg(version, QString::fromLatin1(qVersion()), QStringLiteral(DENDRIX_GRAPHVIZ_VERSION),
             guidePlace);
}

// CustomizeWindowHint turns off Qt's default title-bar hints, so only what WindowTitleHint asks
// for is kept: a title bar without the usual buttons.
CAboutDialog::CAboutDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    // This is called before the icon is loaded from the ":/dendrix" resource path below.
    InitShellResources();
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(QStringLiteral("About Dendrix"));

    auto* group = new QGroupBox(this);
    group->setObjectName(QStringLiteral("groupBox"));
    auto* icon = new QLabel(group);
    icon->setObjectName(QStringLiteral("iconLabel"));
    // Asks the icon for its 32-pixel form, which matches the file it is loaded from.
    icon->setPixmap(QIcon(QStringLiteral(":/dendrix/dendrix-32.png")).pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    auto* text = new QLabel(AboutText(), group);
    text->setObjectName(QStringLiteral("aboutText"));
    // The guide's path can be copied.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* inside = new QHBoxLayout(group);
    inside->addWidget(icon, 0, Qt::AlignTop);
    inside->addSpacing(8);
    inside->addWidget(text, 1);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* column = new QVBoxLayout(this);
    column->addWidget(group);
    column->addWidget(ok, 0, Qt::AlignRight);
    // SetFixedSize fixes the dialog at its layout's size hint, so it cannot be resized and always
    // fits the text.
    column->setSizeConstraint(QLayout::SetFixedSize);
    // OK is both default and focused, so Enter or Space closes the box at once.
    ok->setFocus();
}

} // namespace Dendrix
