// A catalogue tree that keeps the devices and lets the graphs go: a refresh
// through it counts the graphs, or hands each one on as it is read, so that
// a command working through a whole backup never holds every graph at once.
#pragma once

#include "catalogue/catalogue_tree.h"
#include "catalogue/device_directory.h"
#include "catalogue/graph_file.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace Dendrix::Cli::detail
{

class DeviceTree : public CatalogueTree
{
public:
    // Given each graph as the refresh reads it, with its device (which
    // lives as long as the tree, until the next refresh through it).
    using GraphSink = std::function<void(const DeviceDirectory&, std::unique_ptr<GraphFile>)>;

    // Without a sink the graphs are only counted.
    explicit DeviceTree(GraphSink sink = {}) : m_sink(std::move(sink)) {}

    const std::vector<std::unique_ptr<DeviceDirectory>>& Devices() const { return m_devices; }
    // The graphs the last refresh read.
    std::size_t GraphCount() const noexcept { return m_graphs; }

    Node SelectedNode() const override { return Node::None; }
    Node Parent(Node) const override { return Node::None; }
    // A device's node gives the device; the graphs have no node kept.
    TreeItemData* Payload(Node node) const override;
    void RemoveAll() override;
    Node AppendDevice(std::unique_ptr<DeviceDirectory> device) override;
    // Hands the graph to the sink; no node is kept for it (None).
    Node AppendGraph(Node device, std::unique_ptr<GraphFile> graph) override;
    void Select(Node) override {}

private:
    GraphSink m_sink;
    std::vector<std::unique_ptr<DeviceDirectory>> m_devices;
    std::size_t m_graphs = 0;
};

} // namespace Dendrix::Cli::detail
