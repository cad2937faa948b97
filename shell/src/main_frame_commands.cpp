// The frame's View and Help commands: the tree pane, the zoom of the
// picture on show, the user guide and About.
#include "shell/about_dialog.h"
#include "shell/dendrix_view.h"
#include "shell/main_frame.h"
#include "shell/pane_splitter.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

namespace Dendrix
{
void CMainFrame::OnViewTreePane()
{
    m_splitter->SetSinglePaneMode(!m_splitter->IsSinglePane());
    if (m_splitter->IsSinglePane())
        m_view->setFocus();
    UpdateCommandStates();
}

void CMainFrame::OnViewZoomIn()
{
    m_view->ZoomIn();
}

void CMainFrame::OnViewZoomOut()
{
    m_view->ZoomOut();
}

void CMainFrame::OnViewActualSize()
{
    m_view->ZoomActualSize();
}

void CMainFrame::OnViewFitToWindow()
{
    m_view->ZoomToFit();
}

QUrl UserGuide()
{
    // An address the build was given wins; else the guide installed with
    // the program (share/doc/dendrix beside its bin), else the build tree's.
    const QString configured = QStringLiteral(DENDRIX_HELP_ADDRESS);
    if (!configured.isEmpty())
        return QUrl(configured);
    const QDir programs(QCoreApplication::applicationDirPath());
    for (const QString& candidate : {programs.filePath(QStringLiteral("../share/doc/dendrix/guide.html")),
                                     QStringLiteral(DENDRIX_BUILD_GUIDE)}) {
        const QFileInfo guide(candidate);
        if (guide.isFile())
            return QUrl::fromLocalFile(guide.canonicalFilePath());
    }
    return {};
}

void CMainFrame::OnHelp()
{
    const QUrl guide = UserGuide();
    if (guide.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("Dendrix"),
                                 QStringLiteral("The user guide is not installed."));
        return;
    }
    if (!m_openUrl(guide))
        QMessageBox::information(
            this, QStringLiteral("Dendrix"),
            QStringLiteral("No program is set up to open the user guide, %1.")
                .arg(guide.isLocalFile() ? QDir::toNativeSeparators(guide.toLocalFile())
                                         : guide.toString()));
}

void CMainFrame::OnAppAbout()
{
    CAboutDialog about(QApplication::activeWindow() != nullptr ? QApplication::activeWindow()
                                                               : this);
    about.exec();
}

} // namespace Dendrix
