// Unlocking encrypted backups with their password. The keys a password
// gives stay in memory only, kept per device folder with the keybag they
// came from, so that a refresh reads an unlocked device again without the
// password and a backup made again with a new keybag is locked again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>

namespace Dendrix
{
namespace detail
{
struct DeviceKeys; // the class keys of one keybag, wiped when the last holder goes
}

// What trying a password on a device gave.
struct UnlockAttempt
{
    enum class Result
    {
        Unlocked,
        WrongPassword, // the keybag is sound and the password is not its own
        Unreadable,    // not an encrypted backup this program reads, or damaged
    };
    Result result = Result::Unreadable;
    // For WrongPassword "wrong password"; for Unreadable what is wrong. Never
    // holds the password.
    std::string why;
    std::filesystem::path folder;
    std::shared_ptr<const detail::DeviceKeys> keys; // set when Unlocked
};

// Tries `password` on the encrypted backup in `folder`: reads its
// Manifest.plist, derives the key once (seconds at a real backup's counts)
// and unwraps the class keys. Safe to call on any thread; reads only. The
// password is not kept.
UnlockAttempt TryPassword(const std::filesystem::path& folder,
                          std::span<const std::uint8_t> password);

// The keys of the devices unlocked so far, by device folder.
class BackupKeyring
{
public:
    // Keeps the keys of an Unlocked attempt (any other is ignored),
    // replacing what the folder had.
    void Keep(const UnlockAttempt& attempt);
    // The keys kept for `folder`, when they came from the keybag `keybag`;
    // null otherwise.
    std::shared_ptr<const detail::DeviceKeys> Find(const std::filesystem::path& folder,
                                                   std::span<const std::uint8_t> keybag) const;
    void Forget(const std::filesystem::path& folder) { m_devices.erase(folder.native()); }
    bool Empty() const noexcept { return m_devices.empty(); }

private:
    std::map<std::string, std::shared_ptr<const detail::DeviceKeys>> m_devices;
};

} // namespace Dendrix
