// --password-file: backup passwords read from a file or standard input,
// tried on every locked device, one derivation per device and password.
// A password is never copied into a message, and its buffer is wiped.
#include "catalogue/backup_keys.h"
#include "catalogue/catalogue_refresh.h"
#include "command_support.h"
#include "device_tree.h"

#include <cerrno>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>
#include <vector>

namespace Dendrix::Cli::detail
{
namespace
{
// More than any list of passwords a person keeps; the buffer never grows,
// so no copy of it is left behind in freed memory.
constexpr std::size_t kLargestFile = std::size_t{1} << 16;

class Passwords
{
public:
    Passwords() { m_bytes.reserve(kLargestFile + 1); }
    ~Passwords() { ::explicit_bzero(m_bytes.data(), m_bytes.capacity()); }
    Passwords(const Passwords&) = delete;
    Passwords& operator=(const Passwords&) = delete;

    // Reads the whole file ("-": standard input); the reason on failure.
    std::string Read(const std::string& file)
    {
        const bool standardInput = file == "-";
        const int fd = standardInput ? STDIN_FILENO : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return "cannot open the password file " + Quote(file) + ": " + ::strerror(errno);
        }
        std::string failure;
        m_bytes.resize(kLargestFile + 1);
        std::size_t size = 0;
        while (size < m_bytes.size()) {
            const ssize_t got = ::read(fd, m_bytes.data() + size, m_bytes.size() - size);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                failure = "cannot read the password file " + Quote(file) + ": " + ::strerror(errno);
                break;
            }
            if (got == 0) {
                break;
            }
            size += static_cast<std::size_t>(got);
        }
        if (!standardInput) {
            ::close(fd);
        }
        if (failure.empty() && size > kLargestFile) {
            failure = "the password file " + Quote(file) + " is larger than 64 KiB";
        }
        m_size = failure.empty() ? size : 0;
        return failure;
    }

    // One password per line ("\n" or "\r\n"); empty lines are none.
    std::vector<std::span<const std::uint8_t>> Lines() const
    {
        std::vector<std::span<const std::uint8_t>> lines;
        std::size_t start = 0;
        for (std::size_t i = 0; i <= m_size; ++i) {
            if (i < m_size && m_bytes[i] != '\n') {
                continue;
            }
            std::size_t end = i;
            if (end > start && m_bytes[end - 1] == '\r') {
                --end;
            }
            if (end > start) {
                lines.emplace_back(m_bytes.data() + start, end - start);
            }
            start = i + 1;
        }
        return lines;
    }

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_size = 0;
};

std::string DeviceLabel(const DeviceDirectory& device)
{
    return "device " + Quote(NameOf(device)) + " (" + device.Path().filename().string() + ")";
}
} // namespace

std::optional<BackupKeyring> UnlockWithPasswords(const Arguments& arguments, Io io,
                                                 const fs::path& root)
{
    BackupKeyring keyring;
    if (!arguments.passwordFile) {
        return keyring;
    }
    Passwords passwords;
    if (const std::string failure = passwords.Read(*arguments.passwordFile); !failure.empty()) {
        Fail(io, failure);
        return std::nullopt;
    }
    const std::vector<std::span<const std::uint8_t>> lines = passwords.Lines();
    DeviceTree devices;
    RefreshCatalogue(devices, root);
    for (const std::unique_ptr<DeviceDirectory>& device : devices.Devices()) {
        if (!device->IsLocked()) {
            continue;
        }
        if (!device->Problem().empty()) {
            Fail(io, DeviceLabel(*device) + ": " + device->Problem());
            continue;
        }
        std::string why = "wrong password";
        for (const std::span<const std::uint8_t> password : lines) {
            const UnlockAttempt attempt = TryPassword(device->Path(), password);
            keyring.Keep(attempt);
            if (attempt.result != UnlockAttempt::Result::WrongPassword) {
                why = attempt.result == UnlockAttempt::Result::Unlocked ? "" : attempt.why;
                break;
            }
        }
        if (!why.empty()) {
            Fail(io, DeviceLabel(*device) + ": " + why);
        }
    }
    return keyring;
}

bool RefreshWithPasswords(const Arguments& arguments, Io io, CatalogueModel& tree,
                          const fs::path& root)
{
    const std::optional<BackupKeyring> keyring = UnlockWithPasswords(arguments, io, root);
    if (!keyring) {
        return false;
    }
    RefreshCatalogue(tree, root, keyring->Empty() ? nullptr : &*keyring);
    return true;
}

} // namespace Dendrix::Cli::detail
