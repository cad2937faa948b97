// The record documents of the oldest backups, decoded from their bytes: a
// ".mdinfo" or ".mdbackup" property list names the backed-up file, and a
// ".mdbackup" also holds its contents. GraphFile reads the files and hands
// their bytes here; the fuzz target calls these on arbitrary bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Dendrix::detail
{

// The backed-up path of a ".mdinfo" document: "Path" of the list nested in
// its "Metadata" data, or, when that gives none, its own top-level "Path".
// Empty when neither is there. Throws the property-list errors
// (PList::Exception, PList::ListException, PList::XmlError).
std::u16string ReadInfoRecordPath(std::span<const std::uint8_t> bytes);

// The top-level "Path" of a ".mdbackup" document; empty when it has none.
// Throws the property-list errors.
std::u16string ReadBackupRecordPath(std::span<const std::uint8_t> bytes);

// The "Data" of a ".mdbackup" document up to its first zero byte; nothing
// when it holds no "Data". Throws the property-list errors.
std::optional<std::string> ReadBackupRecordText(std::span<const std::uint8_t> bytes);

// The text between the last "/" and the last "." of a path of the form
// "Documents/Graphs/<name>.gv", compared exactly; nothing for any other path.
std::optional<std::u16string> GraphName(std::u16string_view path);

} // namespace Dendrix::detail
