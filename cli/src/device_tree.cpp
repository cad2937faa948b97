#include "device_tree.h"

namespace Dendrix::Cli::detail
{

// A device's node is its place in the list, counted from one.
TreeItemData* DeviceTree::Payload(Node node) const
{
    const auto index = static_cast<std::size_t>(node);
    return index >= 1 && index <= m_devices.size() ? m_devices[index - 1].get() : nullptr;
}

void DeviceTree::RemoveAll()
{
    m_devices.clear();
    m_graphs = 0;
}

CatalogueTree::Node DeviceTree::AppendDevice(std::unique_ptr<DeviceDirectory> device)
{
    m_devices.push_back(std::move(device));
    return static_cast<Node>(m_devices.size());
}

CatalogueTree::Node DeviceTree::AppendGraph(Node device, std::unique_ptr<GraphFile> graph)
{
    ++m_graphs;
    if (const auto* directory = dynamic_cast<const DeviceDirectory*>(Payload(device));
        directory != nullptr && m_sink)
        m_sink(*directory, std::move(graph));
    return Node::None;
}

} // namespace Dendrix::Cli::detail
