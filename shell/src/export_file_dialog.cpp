// The export dialog on Qt's own file dialog (not the desktop's), whose type
// list and file-name box can be followed reliably.
#include "shell/export_file_dialog.h"

#include <QComboBox>
#include <QLineEdit>

namespace Dendrix
{

const char16_t CExportFileDialog::kFilterList[] =
    u"Windows Bitmap Image(*.bmp)|*.bmp|Enhanced Metafile (*.emf)|*.emf|"
    u"Encapsulated PostScript (*.eps)|*.eps|Graphics Interchange Format (*.gif)|*.gif|"
    u"Graphviz Graph (*.gv)|*.gv|JPEG Image (*.jpeg)|*.jpeg|"
    u"Portable Document Format (*.pdf)|*.pdf|"
    u"Portable Network Graphics (*.png)|*.png|PostScript (*.ps)|*.ps|"
    u"Scalable Vector Graphics (*.svg)|*.svg|Tagged Image File Format (*.tiff)|*.tiff|"
    u"Visio XML Drawing (*.vdx)|*.vdx|Vector Markup Language (*.vml)|*.vml|";

namespace
{

QStringList FilterStrings()
{
    QStringList strings = QString::fromUtf16(CExportFileDialog::kFilterList).split(u'|');
    strings.removeLast(); // after the closing bar
    return strings;
}

} // namespace

CExportFileDialog::CExportFileDialog() : m_strings(FilterStrings())
{
    for (qsizetype i = 0; i + 1 < m_strings.size(); i += 2)
        m_descriptions.append(m_strings[i]);
}

CExportFileDialog::~CExportFileDialog() = default;

QString CExportFileDialog::ExtensionOf(int filterIndex)
{
    static const QStringList strings = FilterStrings();
    const qsizetype k = filterIndex <= 0 ? 1 : 2 * qsizetype(filterIndex) - 1;
    if (k >= strings.size())
        return {};
    return strings[k].mid(1);
}

QString CExportFileDialog::DefExt() const
{
    return ExtensionOf(m_filterIndex);
}

QString CExportFileDialog::RenameExtension(const QString& name, const QString& extension)
{
    const qsizetype slash = name.lastIndexOf(u'/');
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > slash ? name.left(dot) : name;
    return stem + extension;
}

void CExportFileDialog::TypeChanged(const QString& filter)
{
    const qsizetype index = m_descriptions.indexOf(filter);
    if (index < 0 || !m_dialog)
        return;
    m_filterIndex = int(index) + 1;
    auto* edit = m_dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (edit != nullptr)
        edit->setText(RenameExtension(edit->text(), DefExt()));
}

bool CExportFileDialog::Run(QWidget* owner, const QString& name)
{
    if (m_owner == nullptr)
        m_owner = owner;
    m_dialog = std::make_unique<QFileDialog>(m_owner, m_title);
    QFileDialog& dialog = *m_dialog;
    dialog.setObjectName(QStringLiteral("exportDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setLabelText(QFileDialog::Accept, m_title);
    dialog.setNameFilters(m_descriptions);
    if (m_filterIndex >= 1 && m_filterIndex <= m_descriptions.size())
        dialog.selectNameFilter(m_descriptions[m_filterIndex - 1]);
    dialog.selectFile(RenameExtension(name, DefExt()));
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [this](const QString& filter) { TypeChanged(filter); });

    const bool accepted = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    if (accepted) {
        m_filterIndex = int(m_descriptions.indexOf(dialog.selectedNameFilter())) + 1;
        m_fileName = dialog.selectedFiles().front();
    }
    m_dialog.reset();
    return accepted;
}

} // namespace Dendrix
