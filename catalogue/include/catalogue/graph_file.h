// The payload of a graph node: one backed-up file of the companion app.
#pragma once

#include "catalogue/tree_item_data.h"

#include <exception>
#include <filesystem>
#include <string>

namespace Dendrix
{

// The backed-up file is not a graph of the companion application. Carries no
// message of its own.
class GraphFileException : public std::exception
{
};

class GraphFile : public TreeItemData
{
public:
    // Reads the record document "<basePath>.mdinfo", or "<basePath>.mdbackup"
    // when the former cannot be opened or read, for the backed-up path, and
    // keeps the file only when that path is "Documents/Graphs/<name>.gv".
    // Throws GraphFileException for any other path, FileException when
    // neither document can be read, and the property-list errors
    // (PList::Exception, PList::ListException, PList::XmlError) of a
    // malformed document; then no object exists.
    explicit GraphFile(std::filesystem::path basePath);

    const char16_t* GetKey() const override { return name.c_str(); }
    const char16_t* GetDisplayName() const override { return name.c_str(); }

    // The device folder joined with the manifest entry; the record files are
    // this plus ".mdinfo", ".mddata" or ".mdbackup".
    const std::filesystem::path& BasePath() const noexcept { return basePath; }
    // True when the ".mdinfo" document was read: the graph text is then in
    // ".mddata", otherwise in the "Data" of the ".mdbackup" document.
    bool HasMetadata() const noexcept { return hasMetadata; }

private:
    std::filesystem::path basePath;
    std::u16string name;
    bool hasMetadata = false;
};

} // namespace Dendrix
