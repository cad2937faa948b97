// The Export command's save dialog: thirteen file types. A typed extension that
// names one of them chooses it; any other name gets the chosen type's
// extension, so that a file's contents always match its name. The dialog
// opens where the last export went, with its type, also after a restart.
#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>

#include <memory>

namespace Dendrix
{

class CExportFileDialog
{
public:
    // The file types, description and pattern in turn, each ended by "|".
    static const char16_t kFilterList[];
    static constexpr int kFirstFilterIndex = 5; // "Graphviz Graph (*.gv)"

    // Starts with the folder and type of the last export of an earlier run.
    CExportFileDialog();
    ~CExportFileDialog();
    CExportFileDialog(const CExportFileDialog&) = delete;
    CExportFileDialog& operator=(const CExportFileDialog&) = delete;

    // Shows the dialog over `owner` (fixed by the first call) proposing the
    // graph `name` as the file export-all would write, with the current
    // type's extension. True when the user accepted a file; FileName() and
    // FilterIndex() then hold the choice, which is remembered.
    bool Run(QWidget* owner, const QString& name);

    // 1-based index of the selected type; it carries over to the next Run.
    int FilterIndex() const { return m_filterIndex; }
    void SetFilterIndex(int index) { m_filterIndex = index; }
    const QString& FileName() const { return m_fileName; }
    // The folder the dialog opens in; empty for the working folder.
    const QString& Folder() const { return m_folder; }
    // ".png" for "*.png": the pattern of the current type without its first
    // character; empty when the index names no type.
    QString DefExt() const;
    static QString ExtensionOf(int filterIndex);
    // The type whose extension ends `name`'s last path element, ignoring
    // case; ".jpg", ".tif" and ".dot" name JPEG, TIFF and Graphviz. 0 for
    // none.
    static int FilterIndexOfName(const QString& name);
    // `name` with everything from the last dot of its last path element
    // replaced by `extension`, or with `extension` appended when there is no
    // dot there; the last element is cut to fit the file system.
    static QString RenameExtension(const QString& name, const QString& extension);
    // What a typed `name` is written as with type `filterIndex` chosen: a
    // name ending in a type's extension keeps it and takes that type; any
    // other gets the chosen type's extension appended.
    struct Settled
    {
        QString name;
        int filterIndex;
    };
    static Settled Settle(const QString& name, int filterIndex);
    // The name proposed for a graph: the file export-all writes for it.
    static QString ProposedName(const QString& graphName, const QString& extension);
    // The dialog while Run shows it, for whoever drives it; else null.
    QFileDialog* Dialog() const { return m_dialog.get(); }

private:
    class Chooser;
    void TypeChanged(const QString& filter);
    void NameEdited(const QString& text);
    void SettleTypedName();
    void SelectType(int filterIndex);
    void Remember() const;

    QStringList m_strings; // the filter list cut at its bars
    QStringList m_descriptions;
    QString m_title{QStringLiteral("Export")};
    int m_filterIndex = kFirstFilterIndex;
    QString m_fileName;
    QString m_folder;
    bool m_selectingType = false; // the type follows the name: keep the name
    QWidget* m_owner = nullptr;
    std::unique_ptr<QFileDialog> m_dialog;
};

} // namespace Dendrix
