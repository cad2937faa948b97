// The tree pane over QTreeWidget, with the veto that keeps devices unselected.
#include "shell/catalogue_tree_widget.h"

#include <QFile>
#include <QHeaderView>
#include <QIcon>
#include <QStyle>
#include <utility>

namespace Dendrix
{

// One tooltip per device state. kUnreadableToolTip takes the device's Problem text as %1.
const QString CatalogueTreeWidget::kEncryptedToolTip =
    QStringLiteral("This backup is encrypted. Select it and enter its password to unlock it.");
const QString CatalogueTreeWidget::kUnreadableToolTip =
    QStringLiteral("This backup is encrypted and cannot be read: %1");
const QString CatalogueTreeWidget::kUnlockedToolTip =
    QStringLiteral("This encrypted backup is unlocked until Dendrix closes.");

namespace
{

// A tree image looks the same on a selected item as on any other. Each is
// drawn at 16, 32 and 48 pixels ("name", "name-32", "name-48"), so that a
// screen scaled to 200 % or 300 % shows it at its own resolution. (Named
// "name@2x", Qt would also take a file for a 16-pixel image of ratio 2 and
// pick among the drawings by other rules.)
QIcon TreeImage(int image)
{
    // Adding each file under the Selected mode as well as Normal is what keeps Qt from making its
    // own selected form of the image.
    static const auto load = [](const QString& name) {
        QIcon icon;
        for (const auto& [suffix, size] : {std::pair{"", 16}, {"-32", 32}, {"-48", 48}}) {
            const QString file =
                QStringLiteral(":/dendrix/%1%2.png").arg(name, QLatin1String(suffix));
            icon.addFile(file, QSize(size, size), QIcon::Normal);
            icon.addFile(file, QSize(size, size), QIcon::Selected);
        }
        return icon;
    };
    // Function-local statics, so each icon's files are loaded only on the first call.
    static const QIcon device = load(QStringLiteral("tree-device"));
    static const QIcon graph = load(QStringLiteral("tree-graph"));
    static const QIcon encrypted = load(QStringLiteral("tree-device-encrypted"));
    static const QIcon unlocked = load(QStringLiteral("tree-device-unlocked"));
    // Any image number other than the three device ones, kGraphImage included, gives the graph
    // image.
    switch (image) {
    case CatalogueTree::kUnlockedDeviceImage:
        return unlocked;
    case CatalogueTree::kDeviceImage:
        return device;
    case CatalogueTree::kEncryptedDeviceImage:
        return encrypted;
    default:
        return graph;
    }
}

} // namespace

CatalogueTreeWidget::CatalogueTreeWidget(QWidget* parent) : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("tree"));
    setColumnCount(1);
    setHeaderHidden(true);
    setRootIsDecorated(true); // buttons and lines at the root
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setIconSize(QSize(16, 16));
    setUniformRowHeights(true);
    // Expanding a device collapses the others, so at most one device is open at a time.
    connect(this, &QTreeWidget::itemExpanded, this, &CatalogueTreeWidget::CollapseOthers);
}

CatalogueTreeWidget::~CatalogueTreeWidget()
{
    // Payloads go before the items that name them, without any notice.
    blockSignals(true);
    m_payloads.clear();
}

// The veto: only rows whose payload is a GraphFile may change the selection. Device rows, the
// Files row (it has no payload) and empty space answer NoUpdate, which leaves the selection as it
// was.
QItemSelectionModel::SelectionFlags CatalogueTreeWidget::selectionCommand(const QModelIndex& index,
                                                                          const QEvent* event) const
{
    const QTreeWidgetItem* item = itemFromIndex(index);
    if (item == nullptr || dynamic_cast<const GraphFile*>(PayloadOf(item)) == nullptr)
        return QItemSelectionModel::NoUpdate;
    return QTreeWidget::selectionCommand(index, event);
}

// Only top-level rows count. Collapsing the others emits itemCollapsed, not itemExpanded, so this
// slot is not re-entered.
void CatalogueTreeWidget::CollapseOthers(QTreeWidgetItem* expanded)
{
    if (expanded->parent() != nullptr)
        return;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* other = topLevelItem(i);
        if (other != expanded && other->isExpanded())
            other->setExpanded(false);
    }
}

// Keys name devices across a rebuild; pair this with Expand. The Files row has no payload, so it
// is never listed, and Expand ignores keys that match no device.
QStringList CatalogueTreeWidget::ExpandedKeys() const
{
    QStringList keys;
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (const TreeItemData* payload = PayloadOf(topLevelItem(i));
            payload != nullptr && topLevelItem(i)->isExpanded())
            keys.append(QString::fromUtf16(payload->GetKey()));
    return keys;
}

void CatalogueTreeWidget::Expand(const QStringList& keys)
{
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (const TreeItemData* payload = PayloadOf(topLevelItem(i));
            payload != nullptr && keys.contains(QString::fromUtf16(payload->GetKey())))
            topLevelItem(i)->setExpanded(true);
}

// Null for a null item, for the Files row, and for any item whose payload was already erased.
TreeItemData* CatalogueTreeWidget::PayloadOf(const QTreeWidgetItem* item) const
{
    const auto found = m_payloads.find(item);
    return found == m_payloads.end() ? nullptr : found->second.get();
}

CatalogueTree::Node CatalogueTreeWidget::SelectedNode() const
{
    const QList<QTreeWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? Node::None : NodeOf(selected.front());
}

CatalogueTree::Node CatalogueTreeWidget::Parent(Node node) const
{
    QTreeWidgetItem* item = ItemOf(node);
    return item == nullptr ? Node::None : NodeOf(item->parent());
}

TreeItemData* CatalogueTreeWidget::Payload(Node node) const
{
    return PayloadOf(ItemOf(node));
}

// Null when nothing is selected or the selected payload is not a GraphFile.
GraphFile* CatalogueTreeWidget::SelectedGraph() const
{
    return dynamic_cast<GraphFile*>(Payload(SelectedNode()));
}

void CatalogueTreeWidget::RemoveAll()
{
    // The owner hears of the empty selection while every payload still
    // exists; then the payloads go, then the items, quietly. Opened files
    // stay, selected or not.
    QTreeWidgetItem* current = currentItem();
    // The selection survives only when the current item is an opened file, that is, a child of the
    // Files row.
    if (current == nullptr || current->parent() == nullptr || current->parent() != m_files) {
        clearSelection();
        setCurrentItem(nullptr);
    }
    const bool wasBlocked = blockSignals(true);
    // The loop runs backwards so that takeTopLevelItem(i) leaves the indices still to visit
    // unchanged. Only devices and their direct children have payloads erased.
    for (int i = topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* device = topLevelItem(i);
        if (device == m_files)
            continue;
        m_payloads.erase(device);
        for (int j = 0; j < device->childCount(); ++j)
            m_payloads.erase(device->child(j));
        delete takeTopLevelItem(i);
    }
    // Restores the earlier blocking state rather than unblocking, so a caller that had already
    // blocked signals stays blocked.
    blockSignals(wasBlocked);
}

const QString CatalogueTreeWidget::kFilesText = QStringLiteral("Files");

// The Files row is made on the first opened file and put at index 0, above the devices. It has no
// payload, so the veto keeps it unselectable.
QTreeWidgetItem* CatalogueTreeWidget::AppendOpenedFile(std::unique_ptr<GraphFile> file)
{
    if (m_files == nullptr) {
        m_files = new QTreeWidgetItem;
        m_files->setText(0, kFilesText);
        m_files->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
        insertTopLevelItem(0, m_files);
    }
    // The path is read before the file is moved into MakeItem.
    const QString path = QFile::decodeName(file->BasePath().c_str());
    QTreeWidgetItem* item = MakeItem(std::move(file), kGraphImage);
    item->setToolTip(0, path);
    m_files->addChild(item);
    return item;
}

void CatalogueTreeWidget::RemoveOpenedFile(QTreeWidgetItem* item)
{
    if (m_files == nullptr || item == nullptr || item->parent() != m_files)
        return;
    // The selection is cleared while the payload still exists, so the owner hears of it before the
    // payload goes.
    if (item->isSelected() || currentItem() == item) {
        clearSelection();
        setCurrentItem(nullptr);
    }
    m_payloads.erase(item);
    delete item;
    // An emptied Files row is deleted and m_files reset, so DeviceCount and the other Files checks
    // see no such row.
    if (m_files->childCount() == 0) {
        delete m_files;
        m_files = nullptr;
    }
}

QList<QTreeWidgetItem*> CatalogueTreeWidget::OpenedFileItems() const
{
    QList<QTreeWidgetItem*> items;
    // Testing m_files in the loop condition gives an empty list when there is no Files row.
    for (int i = 0; m_files != nullptr && i < m_files->childCount(); ++i)
        items.append(m_files->child(i));
    return items;
}

GraphFile* CatalogueTreeWidget::OpenedFileOf(const QTreeWidgetItem* item) const
{
    if (m_files == nullptr || item == nullptr || item->parent() != m_files)
        return nullptr;
    return dynamic_cast<GraphFile*>(PayloadOf(item));
}

int CatalogueTreeWidget::DeviceCount() const
{
    return topLevelItemCount() - (m_files != nullptr ? 1 : 0);
}

// The image number is kept in kImageRole for ImageOf, and the payload is keyed by the item's
// pointer. The item is not yet in the tree.
QTreeWidgetItem* CatalogueTreeWidget::MakeItem(std::unique_ptr<TreeItemData> payload, int image)
{
    auto* item = new QTreeWidgetItem;
    item->setText(0, QString::fromUtf16(payload->GetDisplayName()));
    item->setIcon(0, TreeImage(image));
    item->setData(0, kImageRole, image);
    m_payloads.emplace(item, std::move(payload));
    return item;
}

QTreeWidgetItem* CatalogueTreeWidget::Append(QTreeWidgetItem* parent,
                                             std::unique_ptr<TreeItemData> payload, int image)
{
    QTreeWidgetItem* item = MakeItem(std::move(payload), image);
    if (parent == nullptr)
        addTopLevelItem(item);
    else
        parent->addChild(item);
    return item;
}

QTreeWidgetItem* CatalogueTreeWidget::MakeDeviceItem(std::unique_ptr<DeviceDirectory> device)
{
    // The device's state is read before it is moved. Locked wins over unlocked when choosing the
    // image.
    const bool locked = device->IsLocked(), unlocked = device->IsUnlocked();
    const QString problem = QString::fromStdString(device->Problem());
    QTreeWidgetItem* item = MakeItem(std::move(device), locked     ? kEncryptedDeviceImage
                                                        : unlocked ? kUnlockedDeviceImage
                                                                   : kDeviceImage);
    if (locked)
        item->setToolTip(0, problem.isEmpty() ? kEncryptedToolTip : kUnreadableToolTip.arg(problem));
    else if (unlocked)
        item->setToolTip(0, kUnlockedToolTip);
    return item;
}

CatalogueTree::Node CatalogueTreeWidget::AppendDevice(std::unique_ptr<DeviceDirectory> device)
{
    QTreeWidgetItem* item = MakeDeviceItem(std::move(device));
    addTopLevelItem(item);
    return NodeOf(item);
}

// Payloads move out of the model into new items, and all devices are added in one addTopLevelItems
// call after any Files row. The old selection is restored only if the model's selected node was a
// graph taken over here.
void CatalogueTreeWidget::TakeOver(CatalogueModel& model)
{
    RemoveAll();
    const Node selected = model.SelectedNode();
    QTreeWidgetItem* reselect = nullptr;
    QList<QTreeWidgetItem*> devices;
    for (Node d = model.FirstRoot(); d != Node::None; d = model.NextSibling(d)) {
        std::unique_ptr<TreeItemData> payload = model.TakePayload(d);
        if (dynamic_cast<DeviceDirectory*>(payload.get()) == nullptr)
            continue; // taken over before
        QTreeWidgetItem* device = MakeDeviceItem(
            std::unique_ptr<DeviceDirectory>(static_cast<DeviceDirectory*>(payload.release())));
        QList<QTreeWidgetItem*> graphs;
        for (Node g = model.FirstChild(d); g != Node::None; g = model.NextSibling(g)) {
            std::unique_ptr<TreeItemData> graph = model.TakePayload(g);
            if (graph == nullptr)
                continue; // taken over before
            graphs.append(MakeItem(std::move(graph), kGraphImage));
            if (g == selected)
                reselect = graphs.back();
        }
        device->addChildren(graphs);
        devices.append(device);
    }
    addTopLevelItems(devices);
    if (reselect != nullptr)
        Select(NodeOf(reselect));
}

// Returns -1 for a null item or one without kImageRole, such as the Files row, which is not made
// by MakeItem.
int CatalogueTreeWidget::ImageOf(const QTreeWidgetItem* item)
{
    bool ok = false;
    const int image = item != nullptr ? item->data(0, kImageRole).toInt(&ok) : -1;
    return ok ? image : -1;
}

// Only a locked device is returned; an unlocked one or any other payload gives null.
const DeviceDirectory* CatalogueTreeWidget::EncryptedDevice(const QTreeWidgetItem* item) const
{
    const auto* device = dynamic_cast<const DeviceDirectory*>(PayloadOf(item));
    return device != nullptr && device->IsLocked() ? device : nullptr;
}

CatalogueTree::Node CatalogueTreeWidget::AppendGraph(Node device, std::unique_ptr<GraphFile> graph)
{
    return NodeOf(Append(ItemOf(device), std::move(graph), kGraphImage));
}

// The parent is expanded first so that scrollToItem can reach the row. Its itemExpanded also runs
// CollapseOthers, closing the other devices.
void CatalogueTreeWidget::Select(Node node)
{
    QTreeWidgetItem* item = ItemOf(node);
    if (item == nullptr)
        return;
    if (item->parent() != nullptr)
        item->parent()->setExpanded(true);
    setCurrentItem(item);
    scrollToItem(item);
}

} // namespace Dendrix
