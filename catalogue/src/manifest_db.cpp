// Reading "Manifest.db" with the system's SQLite, opened so that it can
// neither write nor wait.
#include "backup_manifests.h"

#include <memory>
#include <sqlite3.h>

namespace Dendrix::detail
{
namespace
{
// A statement that walks a deliberately crafted database (a view that
// recurses, say) gives up after this many virtual-machine steps, checked
// every kProgressPeriod steps. A real manifest of 100,000 files needs a few
// million.
constexpr int kProgressPeriod = 10000;
constexpr long kMaximumSteps = 200'000'000;

struct CloseDatabase
{
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement
{
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// "file:" and the path with every byte outside the unreserved set escaped,
// so that "?", "#" and "%" in a folder name stay part of the path.
std::string FileUri(const std::filesystem::path& path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const char c : path.native()) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || byte == '/' || byte == '-' ||
                           byte == '.' || byte == '_' || byte == '~';
        if (plain) {
            uri += c;
        } else {
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0xF];
        }
    }
    return uri + "?mode=ro&immutable=1";
}

// An open database and the step count its progress handler keeps.
struct Connection
{
    Database db;
    long steps = 0;
};

// Makes the connection safe for a database from a backup folder.
void Harden(Connection& connection)
{
    sqlite3* db = connection.db.get();
    // A manifest is data, not code: no schema-defined function with side
    // effects runs, no value grows past a size a real manifest row never
    // comes near, and no statement runs for ever.
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1 << 20);
    sqlite3_progress_handler(
        db, kProgressPeriod,
        [](void* steps) -> int {
            long& done = *static_cast<long*>(steps);
            done += kProgressPeriod;
            return done > kMaximumSteps ? 1 : 0;
        },
        &connection.steps);
}

std::unique_ptr<Connection> Open(const std::filesystem::path& file)
{
    auto connection = std::make_unique<Connection>();
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(FileUri(file).c_str(), &raw,
                                       SQLITE_OPEN_READONLY | SQLITE_OPEN_URI |
                                           SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE,
                                       nullptr);
    connection->db.reset(raw);
    if (opened != SQLITE_OK) {
        return nullptr;
    }
    Harden(*connection);
    // Pages read in place from a mapping rather than copied into a cache:
    // the listing reads the whole table once.
    sqlite3_exec(connection->db.get(), "PRAGMA mmap_size = 1073741824", nullptr, nullptr, nullptr);
    return connection;
}

// A decrypted database, read where it lies in memory: nothing of it reaches
// a file. The bytes stay the caller's and must outlive the connection.
std::unique_ptr<Connection> OpenInMemory(std::span<const std::uint8_t> bytes)
{
    auto connection = std::make_unique<Connection>();
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(":memory:", &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX |
                                           SQLITE_OPEN_PRIVATECACHE,
                                       nullptr);
    connection->db.reset(raw);
    if (opened != SQLITE_OK) {
        return nullptr;
    }
    // Read-only: SQLite never writes into (or frees) the caller's bytes.
    auto* data = const_cast<unsigned char*>(bytes.data());
    const auto size = static_cast<sqlite3_int64>(bytes.size());
    if (sqlite3_deserialize(connection->db.get(), "main", data, size, size,
                            SQLITE_DESERIALIZE_READONLY) != SQLITE_OK) {
        return nullptr;
    }
    Harden(*connection);
    // Pages used where they lie in the buffer, not copied into a cache.
    sqlite3_exec(connection->db.get(), "PRAGMA mmap_size = 1073741824", nullptr, nullptr, nullptr);
    return connection;
}

Statement Prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return nullptr;
    }
    return Statement(raw);
}

bool IsFileId(std::string_view id)
{
    if (id.size() != 40) {
        return false;
    }
    for (const char c : id) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) {
            return false;
        }
    }
    return true;
}

std::string_view Text(sqlite3_stmt* statement, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return {text != nullptr ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, column))};
}
} // namespace

namespace
{
using RowHandler = std::function<void(std::string_view, std::string, std::span<const std::uint8_t>)>;

bool ReadRows(Connection& connection, const std::filesystem::path& folder, std::string_view domain,
              const RowHandler& file)
{
    sqlite3* const db = connection.db.get();
    // Only a real table: a view of the same name could compute anything.
    const Statement kind =
        Prepare(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'Files'");
    if (!kind || sqlite3_step(kind.get()) != SQLITE_ROW) {
        return false;
    }
    // Row order is rowid order; a table without rowids has none to keep.
    Statement rows = Prepare(db, "SELECT fileID, relativePath, flags, file FROM Files "
                                 "WHERE domain = ?1 ORDER BY rowid");
    if (!rows) {
        rows = Prepare(db, "SELECT fileID, relativePath, flags, file FROM Files WHERE domain = ?1");
    }
    if (!rows || sqlite3_bind_text(rows.get(), 1, domain.data(), static_cast<int>(domain.size()),
                                   SQLITE_STATIC) != SQLITE_OK) {
        return false;
    }
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(rows.get())) == SQLITE_ROW) {
        sqlite3_stmt* row = rows.get();
        if (sqlite3_column_type(row, 0) != SQLITE_TEXT || sqlite3_column_type(row, 1) != SQLITE_TEXT ||
            sqlite3_column_type(row, 2) != SQLITE_INTEGER || sqlite3_column_int64(row, 2) != 1) {
            continue;
        }
        const std::string_view id = Text(row, 0);
        if (!IsFileId(id)) {
            continue;
        }
        // Kept as text: each append to a path splits it into components.
        std::string content;
        content.reserve(folder.native().size() + 44);
        content += folder.native();
        content += '/';
        content += id.substr(0, 2);
        content += '/';
        content += id;
        std::span<const std::uint8_t> archive;
        if (sqlite3_column_type(row, 3) == SQLITE_BLOB) {
            const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(row, 3));
            archive = {blob, static_cast<std::size_t>(sqlite3_column_bytes(row, 3))};
        }
        file(Text(row, 1), std::move(content), archive);
    }
    return step == SQLITE_DONE;
}
} // namespace

bool ReadManifestDb(const std::filesystem::path& folder, std::string_view domain,
                    const std::function<void(std::string_view, std::string)>& file)
{
    const std::unique_ptr<Connection> connection = Open(folder / "Manifest.db");
    return connection &&
           ReadRows(*connection, folder, domain,
                    [&file](std::string_view path, std::string content, std::span<const std::uint8_t>) {
                        file(path, std::move(content));
                    });
}

bool ReadDecryptedManifestDb(std::span<const std::uint8_t> database,
                             const std::filesystem::path& folder, std::string_view domain,
                             const RowHandler& file)
{
    const std::unique_ptr<Connection> connection = OpenInMemory(database);
    return connection && ReadRows(*connection, folder, domain, file);
}

} // namespace Dendrix::detail
