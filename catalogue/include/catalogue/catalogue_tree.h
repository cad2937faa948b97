// The two-level tree of devices and their graphs that the refresh builds.
//
// RefreshCatalogue talks to the tree only through CatalogueTree, so the
// window's tree control can implement it directly. CatalogueModel is the
// plain implementation, free of any toolkit: the window presents it, and
// tests drive the refresh through it.
#pragma once

#include "catalogue/device_directory.h"
#include "catalogue/graph_file.h"
#include "catalogue/tree_item_data.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Dendrix
{

class CatalogueTree
{
public:
    // An opaque node handle; None is no node. Valid until RemoveAll.
    enum class Node : std::uintptr_t { None = 0 };

    // Tree images, the same for a node's normal and selected state.
    static constexpr int kDeviceImage = 0;
    static constexpr int kGraphImage = 1;
    // A device whose encrypted backup is locked, which lists no graphs.
    static constexpr int kEncryptedDeviceImage = 2;
    // An encrypted backup unlocked with its password (an open padlock).
    static constexpr int kUnlockedDeviceImage = 3;

    virtual ~CatalogueTree() = default;

    virtual Node SelectedNode() const = 0;
    virtual Node Parent(Node node) const = 0;
    // The node's payload; null for None.
    virtual TreeItemData* Payload(Node node) const = 0;

    // Destroys every payload (each device's, then its graphs', in order) and
    // then every node. No payload or node from before is valid afterwards,
    // and nothing is selected. A selection-change notice this gives, if any,
    // names no node.
    virtual void RemoveAll() = 0;
    // Append at the end of the root level, or of the device's children; the
    // node takes its text from the payload, and a device its image from
    // whether it is encrypted, and owns the payload from now on.
    virtual Node AppendDevice(std::unique_ptr<DeviceDirectory> device) = 0;
    virtual Node AppendGraph(Node device, std::unique_ptr<GraphFile> graph) = 0;
    // Makes the node the selected one, showing it (its device expands); the
    // owner reacts to the change before this returns.
    virtual void Select(Node node) = 0;

protected:
    CatalogueTree() = default;
    CatalogueTree(const CatalogueTree&) = default;
    CatalogueTree& operator=(const CatalogueTree&) = default;
};

class CatalogueModel : public CatalogueTree
{
public:
    // Called with the new selection whenever it changes, None included.
    using SelectionHandler = std::function<void(Node)>;

    CatalogueModel() = default;
    ~CatalogueModel() override;
    CatalogueModel(const CatalogueModel&) = delete;
    CatalogueModel& operator=(const CatalogueModel&) = delete;

    void SetSelectionHandler(SelectionHandler handler) { m_onSelection = std::move(handler); }

    Node SelectedNode() const override;
    Node Parent(Node node) const override;
    TreeItemData* Payload(Node node) const override;
    void RemoveAll() override;
    Node AppendDevice(std::unique_ptr<DeviceDirectory> device) override;
    Node AppendGraph(Node device, std::unique_ptr<GraphFile> graph) override;
    void Select(Node node) override;

    // Walking the tree in order, as a view presents it.
    Node FirstRoot() const;
    Node FirstChild(Node node) const;
    Node NextSibling(Node node) const;
    const std::u16string& Text(Node node) const;
    int Image(Node node) const;
    bool Expanded(Node node) const;

    // Hands the node's payload over to another tree (the window's, filled
    // from a model read on another thread); the node stays, with its text
    // and image, and has no payload from now on. Null for None.
    std::unique_ptr<TreeItemData> TakePayload(Node node);

private:
    struct Item
    {
        Item* parent = nullptr;
        std::size_t index = 0; // position among its siblings
        std::unique_ptr<TreeItemData> payload;
        std::u16string text;
        int image = 0;
        bool expanded = false;
        std::vector<std::unique_ptr<Item>> children;
    };

    static Item* ItemOf(Node node) { return reinterpret_cast<Item*>(node); }
    static Node NodeOf(Item* item)
    {
        return static_cast<Node>(reinterpret_cast<std::uintptr_t>(item));
    }
    const std::vector<std::unique_ptr<Item>>& Siblings(const Item* item) const;

    std::vector<std::unique_ptr<Item>> m_devices;
    Item* m_selected = nullptr;
    SelectionHandler m_onSelection;
};

} // namespace Dendrix
