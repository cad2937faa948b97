// The payload of a node of the catalogue tree.
#pragma once

namespace Dendrix
{

// A device or a graph. Payloads are valid until the next refresh begins;
// holders tell the two kinds apart with dynamic_cast.
class TreeItemData
{
public:
    virtual ~TreeItemData() = default;
    // What identifies the item across refreshes; owned by the item.
    virtual const char16_t* GetKey() const = 0;
    // The node's text; owned by the item.
    virtual const char16_t* GetDisplayName() const = 0;

protected:
    TreeItemData() = default;
    TreeItemData(const TreeItemData&) = default;
    TreeItemData& operator=(const TreeItemData&) = default;
};

} // namespace Dendrix
