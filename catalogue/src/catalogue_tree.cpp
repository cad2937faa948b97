// CatalogueModel: nodes that own their payloads, and the one selection.
#include "catalogue/catalogue_tree.h"

#include <stdexcept>

namespace Dendrix
{

CatalogueModel::~CatalogueModel()
{
    // Payloads go in the same order as on a refresh; no notice from here.
    m_onSelection = nullptr;
    RemoveAll();
}

CatalogueTree::Node CatalogueModel::SelectedNode() const
{
    return NodeOf(m_selected);
}

CatalogueTree::Node CatalogueModel::Parent(Node node) const
{
    return node == Node::None ? Node::None : NodeOf(ItemOf(node)->parent);
}

TreeItemData* CatalogueModel::Payload(Node node) const
{
    return node == Node::None ? nullptr : ItemOf(node)->payload.get();
}

std::unique_ptr<TreeItemData> CatalogueModel::TakePayload(Node node)
{
    return node == Node::None ? nullptr : std::move(ItemOf(node)->payload);
}

void CatalogueModel::RemoveAll()
{
    // The selection is dropped first, so a handler that looks at the tree
    // while it is told sees every payload still alive and none selected.
    if (m_selected != nullptr) {
        m_selected = nullptr;
        // The handler hears Node::None only when something was selected, so clearing an already
        // empty tree sends no notice.
        if (m_onSelection) {
            m_onSelection(Node::None);
        }
    }
    // Each device's payload is released before its graphs', while all items still exist; clearing
    // the vector alone would leave that order to the items' destructors.
    for (const auto& device : m_devices) {
        device->payload.reset();
        for (const auto& graph : device->children) {
            graph->payload.reset();
        }
    }
    m_devices.clear();
}

CatalogueTree::Node CatalogueModel::AppendDevice(std::unique_ptr<DeviceDirectory> device)
{
    auto item = std::make_unique<Item>();
    // The item's position among its siblings, which NextSibling relies on; it stays right because
    // items are only appended and are all removed together.
    item->index = m_devices.size();
    item->text = device->GetDisplayName();
    // A locked device gets the encrypted image even if it also reports unlocked; only an unlocked,
    // not locked device gets the unlocked one.
    item->image = device->IsLocked()     ? kEncryptedDeviceImage
                  : device->IsUnlocked() ? kUnlockedDeviceImage
                                         : kDeviceImage;
    item->payload = std::move(device);
    m_devices.push_back(std::move(item));
    return NodeOf(m_devices.back().get());
}

CatalogueTree::Node CatalogueModel::AppendGraph(Node device, std::unique_ptr<GraphFile> graph)
{
    Item* parent = ItemOf(device);
    // Refuses a missing item and a graph node as parent, so the tree stays two levels deep:
    // devices, then graphs.
    if (parent == nullptr || parent->parent != nullptr) {
        throw std::invalid_argument("a graph node goes under a device node");
    }
    auto item = std::make_unique<Item>();
    item->parent = parent;
    item->index = parent->children.size();
    item->text = graph->GetDisplayName();
    item->image = kGraphImage;
    item->payload = std::move(graph);
    parent->children.push_back(std::move(item));
    return NodeOf(parent->children.back().get());
}

void CatalogueModel::Select(Node node)
{
    Item* item = ItemOf(node);
    if (item != nullptr && item->parent != nullptr) {
        // Opens the parent so that a selected graph can be seen.
        item->parent->expanded = true;
    }
    m_selected = item;
    // Every call notifies, even for the node already selected; DevicePart counts on this to record
    // each selection.
    if (m_onSelection) {
        m_onSelection(node);
    }
}

const std::vector<std::unique_ptr<CatalogueModel::Item>>&
CatalogueModel::Siblings(const Item* item) const
{
    // A device item has no parent, so its siblings are the root list.
    return item->parent == nullptr ? m_devices : item->parent->children;
}

CatalogueTree::Node CatalogueModel::FirstRoot() const
{
    return m_devices.empty() ? Node::None : NodeOf(m_devices.front().get());
}

CatalogueTree::Node CatalogueModel::FirstChild(Node node) const
{
    const Item* item = ItemOf(node);
    if (item == nullptr || item->children.empty()) {
        return Node::None;
    }
    return NodeOf(item->children.front().get());
}

CatalogueTree::Node CatalogueModel::NextSibling(Node node) const
{
    const Item* item = ItemOf(node);
    if (item == nullptr) {
        return Node::None;
    }
    const auto& siblings = Siblings(item);
    // Example: the last of three devices has index 2, and 3 is not less than 3, so it has no next
    // sibling.
    return item->index + 1 < siblings.size() ? NodeOf(siblings[item->index + 1].get()) : Node::None;
}

const std::u16string& CatalogueModel::Text(Node node) const
{
    // Static, because the result is a reference that must outlive the call.
    static const std::u16string none;
    return node == Node::None ? none : ItemOf(node)->text;
}

int CatalogueModel::Image(Node node) const
{
    return node == Node::None ? -1 : ItemOf(node)->image;
}

bool CatalogueModel::Expanded(Node node) const
{
    return node != Node::None && ItemOf(node)->expanded;
}

} // namespace Dendrix
