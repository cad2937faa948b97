// The tree pane: devices and their graphs, as the catalogue refresh builds it.
#pragma once

#include "catalogue/catalogue_tree.h"

#include <QStringList>
#include <QTreeWidget>
#include <memory>
#include <unordered_map>

namespace Dendrix
{

// A QTreeWidget that is the catalogue's tree. Each item owns its payload
// until RemoveAll. A locked encrypted device shows a padlock and says in its
// tool tip how to unlock it, or why it cannot be read; an unlocked one shows
// an open padlock. Only graph items can become selected: a device item still
// expands and collapses (its button, a double click, the arrow keys), but a
// click or a key never moves the selection onto it. Expanding a device
// collapses the other devices, one branch open at a time.
//
// Files opened on their own sit under a "Files" item above the devices,
// which is the window's, not the catalogue's: RemoveAll leaves it and its
// files alone, and a selected file stays selected through a refresh.
class CatalogueTreeWidget : public QTreeWidget, public CatalogueTree
{
    Q_OBJECT
public:
    explicit CatalogueTreeWidget(QWidget* parent = nullptr);
    ~CatalogueTreeWidget() override;

    Node SelectedNode() const override;
    Node Parent(Node node) const override;
    TreeItemData* Payload(Node node) const override;
    void RemoveAll() override;
    Node AppendDevice(std::unique_ptr<DeviceDirectory> device) override;
    Node AppendGraph(Node device, std::unique_ptr<GraphFile> graph) override;
    void Select(Node node) override;

    // Empties the tree and fills it with the model's devices and graphs, in
    // its order, taking over their payloads (the model keeps its nodes
    // without them): the tree a refresh into this widget would have built,
    // added in one insertion. The model's selection becomes the tree's.
    void TakeOver(CatalogueModel& model);

    // What an encrypted device's item says when the pointer rests on it:
    // locked, locked and unreadable (%1: why), unlocked.
    static const QString kEncryptedToolTip;
    static const QString kUnreadableToolTip;
    static const QString kUnlockedToolTip;

    // The keys of the top-level items shown expanded, and those expanded
    // again (after a refresh that selected nothing in them).
    QStringList ExpandedKeys() const;
    void Expand(const QStringList& keys);

    // The "Files" item's text, and the item itself (null while no file is
    // open).
    static const QString kFilesText;
    QTreeWidgetItem* FilesItem() const { return m_files; }
    // Appends an item for the opened file at the end of "Files" (made
    // first when missing), its full path in the tool tip; the item owns the
    // file from now on.
    QTreeWidgetItem* AppendOpenedFile(std::unique_ptr<GraphFile> file);
    // Removes an opened file's item (unselected first; the owner hears of
    // it), and "Files" with the last one.
    void RemoveOpenedFile(QTreeWidgetItem* item);
    // The opened files' items, in the tree's order.
    QList<QTreeWidgetItem*> OpenedFileItems() const;
    // The item's payload when it is an opened file, else null.
    GraphFile* OpenedFileOf(const QTreeWidgetItem* item) const;
    // The top-level items that are devices.
    int DeviceCount() const;

    // The selected item's payload when it is a graph, else null.
    GraphFile* SelectedGraph() const;
    // The item's payload when it is a locked encrypted device, else null.
    const DeviceDirectory* EncryptedDevice(const QTreeWidgetItem* item) const;
    // The tree image the item was given (CatalogueTree's image numbers); -1
    // for an item that is not the catalogue's.
    static int ImageOf(const QTreeWidgetItem* item);
    QTreeWidgetItem* ItemOf(Node node) const { return reinterpret_cast<QTreeWidgetItem*>(node); }
    static Node NodeOf(QTreeWidgetItem* item)
    {
        return static_cast<Node>(reinterpret_cast<std::uintptr_t>(item));
    }
    TreeItemData* PayloadOf(const QTreeWidgetItem* item) const;

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;

private:
    // Where an item keeps its image number.
    static constexpr int kImageRole = Qt::UserRole + 1;

    void CollapseOthers(QTreeWidgetItem* expanded);
    QTreeWidgetItem* Append(QTreeWidgetItem* parent, std::unique_ptr<TreeItemData> payload,
                            int image);
    // A new item, not yet in the tree, that owns `payload` from now on.
    QTreeWidgetItem* MakeItem(std::unique_ptr<TreeItemData> payload, int image);
    QTreeWidgetItem* MakeDeviceItem(std::unique_ptr<DeviceDirectory> device);

    std::unordered_map<const QTreeWidgetItem*, std::unique_ptr<TreeItemData>> m_payloads;
    QTreeWidgetItem* m_files = nullptr;
};

} // namespace Dendrix
