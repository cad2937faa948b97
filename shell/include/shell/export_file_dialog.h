// The Export command's save dialog: twelve file types, the chosen type
// deciding the format whatever the typed name says.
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

    CExportFileDialog();
    ~CExportFileDialog();
    CExportFileDialog(const CExportFileDialog&) = delete;
    CExportFileDialog& operator=(const CExportFileDialog&) = delete;

    // Shows the dialog over `owner` (fixed by the first call) proposing
    // `name` with the current type's extension. True when the user accepted
    // a file; FileName() and FilterIndex() then hold the choice.
    bool Run(QWidget* owner, const QString& name);

    // 1-based index of the selected type; it carries over to the next Run.
    int FilterIndex() const { return m_filterIndex; }
    void SetFilterIndex(int index) { m_filterIndex = index; }
    const QString& FileName() const { return m_fileName; }
    // ".png" for "*.png": the pattern of the current type without its first
    // character; empty when the index names no type.
    QString DefExt() const;
    static QString ExtensionOf(int filterIndex);
    // `name` with everything from the last dot of its last path element
    // replaced by `extension`, or with `extension` appended when there is no
    // dot there.
    static QString RenameExtension(const QString& name, const QString& extension);
    // The dialog while Run shows it, for whoever drives it; else null.
    QFileDialog* Dialog() const { return m_dialog.get(); }

private:
    void TypeChanged(const QString& filter);

    QStringList m_strings; // the filter list cut at its bars
    QStringList m_descriptions;
    QString m_title{QStringLiteral("Export")};
    int m_filterIndex = kFirstFilterIndex;
    QString m_fileName;
    QWidget* m_owner = nullptr;
    std::unique_ptr<QFileDialog> m_dialog;
};

} // namespace Dendrix
