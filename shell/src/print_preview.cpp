// The print preview: Qt's dialog, with our scaling choice added to its tool
// bar and its Print button taken over, since printing goes through the
// frame's print dialog (its page choices, paper and failure boxes).
#include "print_preview.h"

#include <QAction>
#include <QComboBox>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QScreen>
#include <QToolBar>

namespace Dendrix
{

namespace
{

// The tool bar's Print action: the one Qt names "Print" (its others are
// page setup, zoom, orientation, view mode and navigation).
QAction* PrintAction(QPrintPreviewDialog& preview)
{
    for (QAction* action : preview.findChildren<QAction*>())
        if (action->text().remove(u'&') == QStringLiteral("Print"))
            return action;
    return nullptr;
}

} // namespace

bool RunPrintPreview(QPrinter& printer, QWidget* owner, PrintScaling& scaling,
                     const std::function<void(QPrinter&)>& paint)
{
    QPrintPreviewDialog preview(&printer, owner);
    preview.setObjectName(QStringLiteral("printPreview"));
    preview.setWindowTitle(QStringLiteral("Print Preview"));
    // Qt opens it small, with part of its tool bar (our choice among it)
    // folded away: it takes the window's size, within the screen.
    QSize size(1000, 700);
    if (owner != nullptr)
        size = size.expandedTo(owner->window()->size());
    if (const QScreen* screen = preview.screen())
        size = size.boundedTo(screen->availableGeometry().size());
    preview.resize(size);
    auto* pages = preview.findChild<QPrintPreviewWidget*>();
    QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                     [&paint](QPrinter* target) { paint(*target); });

    if (auto* bar = preview.findChild<QToolBar*>()) {
        auto* choice = new QComboBox;
        choice->setObjectName(QStringLiteral("printScaling"));
        choice->setToolTip(QStringLiteral("How a picture larger than the page is printed"));
        choice->addItem(QStringLiteral("Scaled down to fit the page"),
                        int(PrintScaling::FitToPage));
        choice->addItem(QStringLiteral("Actual size, across several pages"),
                        int(PrintScaling::ActualSizeTiled));
        choice->setCurrentIndex(choice->findData(int(scaling)));
        bar->addSeparator();
        bar->addWidget(choice);
        QObject::connect(choice, &QComboBox::currentIndexChanged, &preview,
                         [&scaling, choice, pages](int index) {
                             scaling = PrintScaling(choice->itemData(index).toInt());
                             if (pages != nullptr)
                                 pages->updatePreview();
                         });
    }

    bool print = false;
    if (QAction* action = PrintAction(preview)) {
        QObject::disconnect(action, nullptr, &preview, nullptr);
        QObject::connect(action, &QAction::triggered, &preview, [&preview, &print] {
            print = true;
            preview.accept();
        });
    }
    preview.exec();
    return print;
}

} // namespace Dendrix
