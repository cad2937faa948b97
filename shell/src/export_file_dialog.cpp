// The export dialog on Qt's own file dialog (not the desktop's), whose type
// list and file-name box can be followed reliably.
#include "shell/export_file_dialog.h"

#include "file_output/output_names.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QSettings>

namespace Dendrix
{

// Descriptions and patterns alternate, each pair ended by a bar, so type index i (from 1) has its
// description at 2i-2 and its pattern "*.ext" at 2i-1; a pair added here becomes a new type with
// no other change.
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

// Written by Remember and read back by the constructor: the folder as QFile::encodeName bytes, and
// the type as its extension without the dot (for example "png").
const QString kFolderKey = QStringLiteral("exportFolder");
const QString kTypeKey = QStringLiteral("exportType");

QStringList FilterStrings()
{
    // Splitting leaves one empty string after the closing bar, so the list alternates description,
    // pattern and ends with that empty string.
    QStringList strings = QString::fromUtf16(CExportFileDialog::kFilterList).split(u'|');
    strings.removeLast(); // after the closing bar
    return strings;
}

QSettings UserSettings()
{
    // A fresh QSettings on each call; the constructor only reads it and Remember only writes it.
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Dendrix"),
                     QStringLiteral("Dendrix"));
}

// The last path element's extension from its last dot, in lower case;
// empty when it has no dot.
QString LastExtension(const QString& name)
{
    // For "out/Graph.PNG" the slash is at 3 and the dot at 9, giving ".png"; for "v1.2/graph" the
    // dot (2) comes before the slash (4), so the result is empty.
    const qsizetype slash = name.lastIndexOf(u'/');
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > slash ? name.mid(dot).toLower() : QString();
}

} // namespace

CExportFileDialog::CExportFileDialog() : m_strings(FilterStrings())
{
    // Even positions are descriptions; the bound stops before the trailing empty string, which has
    // no pattern after it.
    for (qsizetype i = 0; i + 1 < m_strings.size(); i += 2)
        m_descriptions.append(m_strings[i]);
    const QSettings settings = UserSettings();
    const QByteArray folder = settings.value(kFolderKey).toByteArray();
    // Only an absolute stored folder is restored; anything else leaves m_folder as it was.
    if (folder.startsWith('/'))
        m_folder = QFile::decodeName(folder);
    const QString type = settings.value(kTypeKey).toString();
    // A stored "jpg" becomes ".jpg" and maps to the JPEG type; an empty or unknown type yields 0
    // and keeps the current index.
    if (const int index = FilterIndexOfName(u'.' + type); !type.isEmpty() && index > 0)
        m_filterIndex = index;
}

CExportFileDialog::~CExportFileDialog() = default;

// Qt's dialog, with the typed name settled before it checks the file (and
// asks before replacing it), so that the question is about the file written.
class CExportFileDialog::Chooser : public QFileDialog
{
public:
    // Lives only inside Run, which creates it and resets it after exec, so the reference never
    // outlives the call.
    Chooser(QWidget* owner, const QString& title, CExportFileDialog& exportDialog)
        : QFileDialog(owner, title), m_export(exportDialog)
    {}
    void accept() override
    {
        // Runs before the base accept, so Qt's existence check and overwrite question see the
        // completed name.
        m_export.SettleTypedName();
        QFileDialog::accept();
    }

private:
    CExportFileDialog& m_export;
};

QString CExportFileDialog::ExtensionOf(int filterIndex)
{
    static const QStringList strings = FilterStrings();
    // Type i maps to pattern 2i-1, so index 3 gives "*.eps" and ".eps"; 0 or less falls back to
    // the first type, and an index past the end gives an empty string, which ends
    // FilterIndexOfName's scan.
    const qsizetype k = filterIndex <= 0 ? 1 : 2 * qsizetype(filterIndex) - 1;
    if (k >= strings.size())
        return {};
    return strings[k].mid(1);
}

QString CExportFileDialog::DefExt() const
{
    // The current type's extension with its dot; Remember stores it without the dot.
    return ExtensionOf(m_filterIndex);
}

int CExportFileDialog::FilterIndexOfName(const QString& name)
{
    // Aliases are turned into the listed extension first, so "plan.JPG" finds JPEG and "g.dot"
    // finds Graphviz.
    QString extension = LastExtension(name);
    if (extension == QStringLiteral(".jpg"))
        extension = QStringLiteral(".jpeg");
    else if (extension == QStringLiteral(".tif"))
        extension = QStringLiteral(".tiff");
    else if (extension == QStringLiteral(".dot"))
        extension = QStringLiteral(".gv");
    // No extension, or a bare trailing dot, names no type and returns 0.
    if (extension.size() < 2)
        return 0;
    // Scans types from 1 until ExtensionOf runs out, so 0 means unknown and any result is a valid
    // index.
    for (int index = 1;; ++index) {
        const QString known = ExtensionOf(index);
        if (known.isEmpty())
            return 0;
        if (known == extension)
            return index;
    }
}

QString CExportFileDialog::ProposedName(const QString& graphName, const QString& extension)
{
    // Round-trips through UTF-8, since toStdString encodes as UTF-8.
    return QString::fromUtf8(SafeFileName(graphName.toStdString(), extension.toStdString()));
}

QString CExportFileDialog::RenameExtension(const QString& name, const QString& extension)
{
    // For "out/graph.png" and ".svg" the stem is "out/graph" and the result is "out/" +
    // ProposedName("graph", ".svg").
    const qsizetype slash = name.lastIndexOf(u'/');
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > slash ? name.left(dot) : name;
    // Nothing left after the last slash (for example "out/" or ".png"): only the extension is
    // appended.
    if (stem.size() == slash + 1)
        return stem + extension; // a name still to be typed
    return stem.left(slash + 1) + ProposedName(stem.mid(slash + 1), extension);
}

CExportFileDialog::Settled CExportFileDialog::Settle(const QString& name, int filterIndex)
{
    // An extension that names a type wins: the name is kept as typed and that type is chosen;
    // otherwise the current type's extension is given to the last element.
    if (const int named = FilterIndexOfName(name); named > 0)
        return {name, named};
    const qsizetype slash = name.lastIndexOf(u'/');
    return {name.left(slash + 1) + ProposedName(name.mid(slash + 1), ExtensionOf(filterIndex)),
            filterIndex};
}

void CExportFileDialog::SelectType(int filterIndex)
{
    // Callers check m_dialog first; out-of-range indices and the current type are ignored.
    if (filterIndex == m_filterIndex || filterIndex < 1 || filterIndex > m_descriptions.size())
        return;
    m_filterIndex = filterIndex;
    // Qt's dialog gives the name the new type's first extension; the name
    // chose the type here, so it stays as typed (".jpg" for JPEG).
    auto* edit = m_dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    const QString typed = edit != nullptr ? edit->text() : QString();
    const int cursor = edit != nullptr ? edit->cursorPosition() : 0;
    // Tells TypeChanged that this selection is ours, so it neither renames the typed name nor
    // changes m_filterIndex.
    m_selectingType = true;
    m_dialog->selectNameFilter(m_descriptions[filterIndex - 1]);
    m_selectingType = false;
    // Put back the typed text and cursor only if Qt altered them.
    if (edit != nullptr && edit->text() != typed) {
        edit->setText(typed);
        edit->setCursorPosition(cursor);
    }
}

void CExportFileDialog::TypeChanged(const QString& filter)
{
    const qsizetype index = m_descriptions.indexOf(filter);
    // Ignores text that is not one of the descriptions, calls when no dialog is open, and
    // selections made by SelectType.
    if (index < 0 || !m_dialog || m_selectingType)
        return;
    m_filterIndex = int(index) + 1;
    auto* edit = m_dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (edit != nullptr)
        edit->setText(RenameExtension(edit->text(), DefExt()));
}

void CExportFileDialog::NameEdited(const QString& text)
{
    // textEdited fires only for the user's typing, not for the setText calls here, so renaming
    // never loops back into this.
    if (const int named = FilterIndexOfName(text); named > 0 && m_dialog)
        SelectType(named);
}

void CExportFileDialog::SettleTypedName()
{
    auto* edit =
        m_dialog ? m_dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
    if (edit == nullptr)
        return;
    const QString typed = edit->text();
    // An empty name or a folder's is Qt's to handle (it opens the folder).
    const QFileInfo file(m_dialog->directory(), typed);
    // Checked relative to the dialog's current folder, so a typed subfolder name is left for Qt to
    // open.
    if (typed.isEmpty() || typed.endsWith(u'/') || file.isDir())
        return;
    const Settled settled = Settle(typed, m_filterIndex);
    SelectType(settled.filterIndex);
    if (settled.name != typed)
        edit->setText(settled.name);
}

void CExportFileDialog::Remember() const
{
    QSettings settings = UserSettings();
    // Stored as bytes so the constructor can decode it back with QFile::decodeName.
    settings.setValue(kFolderKey, QFile::encodeName(m_folder));
    settings.setValue(kTypeKey, DefExt().mid(1));
    // Writes now rather than when the settings object is destroyed.
    settings.sync();
}

bool CExportFileDialog::Run(QWidget* owner, const QString& name)
{
    // The first owner given is kept for later runs.
    if (m_owner == nullptr)
        m_owner = owner;
    m_dialog = std::make_unique<Chooser>(m_owner, m_title, *this);
    QFileDialog& dialog = *m_dialog;
    dialog.setObjectName(QStringLiteral("exportDialog"));
    // Needed for findChild to find the "fileNameEdit" line edit; without it the rename and
    // type-following code finds nothing.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setLabelText(QFileDialog::Accept, m_title);
    dialog.setNameFilters(m_descriptions);
    // Selected before selectFile so the proposed name carries this type's extension.
    if (m_filterIndex >= 1 && m_filterIndex <= m_descriptions.size())
        dialog.selectNameFilter(m_descriptions[m_filterIndex - 1]);
    if (!m_folder.isEmpty() && QFileInfo(m_folder).isDir())
        dialog.setDirectory(m_folder);
    dialog.selectFile(ProposedName(name, DefExt()));
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [this](const QString& filter) { TypeChanged(filter); });
    // Qt's internal editor is looked up by its object name; if it is missing, typed names do not
    // follow the type.
    if (auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        QObject::connect(edit, &QLineEdit::textEdited, &dialog,
                         [this](const QString& text) { NameEdited(text); });

    const bool accepted = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    if (accepted) {
        // A filter that is not in the list gives -1, so the index becomes 0.
        m_filterIndex = int(m_descriptions.indexOf(dialog.selectedNameFilter())) + 1;
        m_fileName = dialog.selectedFiles().front();
        m_folder = QFileInfo(m_fileName).absolutePath();
        Remember();
    }
    // m_dialog is null again outside Run, which the handlers check.
    m_dialog.reset();
    return accepted;
}

} // namespace Dendrix
